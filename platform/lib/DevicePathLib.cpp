// Device paths are read as the byte layouts they are: node lengths are little-endian and
// unaligned, and no walk trusts a length it has not checked against the bound it was given.
#include "DevicePathLib.h"

#include "Memory.h"
#include "Owners.h"
#include "SafeString.h"

namespace {

constexpr UINTN NodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN NodeLengthMax = 0xFFFF;

const UINT8 *BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<const UINT8 *>(Node); }

// Bytes before the end-of-entire-path node; the path must be valid.
UINTN SizeWithoutEnd(const EFI_DEVICE_PATH_PROTOCOL *Path) { return GetDevicePathSize(Path) - NodeHeaderSize; }

// A pool path of Size bytes whose first PrefixSize bytes come from Prefix and the next NodeSize
// bytes from Node, closed by an end node.
EFI_DEVICE_PATH_PROTOCOL *Compose(const VOID *Prefix, UINTN PrefixSize, const VOID *Node, UINTN NodeSize) {
  const UINTN Size = PrefixSize + NodeSize + NodeHeaderSize;
  if (Size > DEVICE_PATH_SIZE_MAX) {
    return nullptr; // the result could never pass validation
  }
  auto *Bytes = static_cast<UINT8 *>(AllocatePool(Size));
  if (Bytes == nullptr) {
    return nullptr;
  }
  CopyMem(Bytes, Prefix, PrefixSize);
  CopyMem(Bytes + PrefixSize, Node, NodeSize);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + PrefixSize + NodeSize));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
}

} // namespace

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type; }
UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->SubType; }
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return ReadUnaligned16(Node->Length); }

VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  WriteUnaligned16(Node->Length, static_cast<UINT16>(Length));
}

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(BytesOf(Node) + DevicePathNodeLength(Node)));
}

BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE ? TRUE : FALSE;
}

BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE ? TRUE : FALSE;
}

BOOLEAN IsDevicePathNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN MinLength) {
  return Node != nullptr && DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType &&
                 DevicePathNodeLength(Node) >= MinLength
             ? TRUE
             : FALSE;
}

VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, NodeHeaderSize);
}

// Each node's header is checked to lie inside the bound before it is read, and its length to
// cover at least the header and to stay inside the bound before the walk steps over it: a
// zero-length node can neither stall the walk nor a huge one carry it out of the buffer.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  if (Path == nullptr) {
    return FALSE;
  }
  const UINTN Bound = MaxSize == 0 ? DEVICE_PATH_SIZE_MAX : Min(MaxSize, DEVICE_PATH_SIZE_MAX);
  UINTN Offset = 0;
  while (Bound - Offset >= NodeHeaderSize) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(BytesOf(Path) + Offset);
    const UINTN Length = DevicePathNodeLength(Node);
    if (Length < NodeHeaderSize || Length > Bound - Offset) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node)) {
      return Length == NodeHeaderSize ? TRUE : FALSE;
    }
    Offset += Length;
  }
  return FALSE;
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEnd(Node)) {
    Node = NextDevicePathNode(Node);
  }
  return static_cast<UINTN>(BytesOf(Node) - BytesOf(Path)) + NodeHeaderSize;
}

EFI_DEVICE_PATH_PROTOCOL *LastDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    Last = Node;
  }
  return const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Last);
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = GetDevicePathSize(Path);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, Path));
}

// A given path that is not valid is a failure, not an empty path: appending to it would copy
// whatever its broken lengths point at.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if ((First != nullptr && !IsDevicePathValid(First, 0)) || (Second != nullptr && !IsDevicePathValid(Second, 0))) {
    return nullptr;
  }
  const UINTN FirstSize = First != nullptr ? SizeWithoutEnd(First) : 0;
  const UINTN SecondSize = Second != nullptr ? SizeWithoutEnd(Second) : 0;
  return Compose(First, FirstSize, Second, SecondSize);
}

// Node is one node of at least a header's length; an end node adds nothing.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Path != nullptr && !IsDevicePathValid(Path, 0)) {
    return nullptr;
  }
  const UINTN PathSize = Path != nullptr ? SizeWithoutEnd(Path) : 0;
  if (Node == nullptr || IsDevicePathEndType(Node)) {
    return Compose(Path, PathSize, nullptr, 0);
  }
  const UINTN NodeSize = DevicePathNodeLength(Node);
  if (NodeSize < NodeHeaderSize) {
    return nullptr;
  }
  return Compose(Path, PathSize, Node, NodeSize);
}

// The name, terminator included, must fit the node's 16-bit length.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePathNode(const CHAR16 *FileName) {
  const UINTN NameSize = StrSize(FileName);
  if (NameSize == 0 || SIZE_OF_FILEPATH_DEVICE_PATH + NameSize > NodeLengthMax) {
    return nullptr;
  }
  const UINTN NodeSize = SIZE_OF_FILEPATH_DEVICE_PATH + NameSize;
  auto *Bytes = static_cast<UINT8 *>(AllocatePool(NodeSize + NodeHeaderSize));
  if (Bytes == nullptr) {
    return nullptr;
  }
  auto *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
  Node->Type = MEDIA_DEVICE_PATH;
  Node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(Node, NodeSize);
  CopyMem(Bytes + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + NodeSize));
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> File(FileDevicePathNode(FileName));
  if (!File) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = Device != nullptr ? DevicePathFromHandle(Device) : nullptr;
  if (DevicePath == nullptr) {
    return File.release();
  }
  return AppendDevicePath(DevicePath, File.get());
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || gBS == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}
