#include "HardDrivePathCache.h"

#include "BootManager.h"
#include "DevicePathLib.h"
#include "Globals.h"
#include "Memory.h"
#include "Variables.h"

namespace {

constexpr UINTN NodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

const EFI_DEVICE_PATH_PROTOCOL *At(const UINT8 *Bytes, UINTN Offset) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
}

// Bytes of the instance starting at Offset, up to its end node (instance or entire).
UINTN InstanceBody(const UINT8 *Bytes, UINTN Offset) {
  UINTN End = Offset;
  while (!IsDevicePathEndType(At(Bytes, End))) {
    End += DevicePathNodeLength(At(Bytes, End));
  }
  return End - Offset;
}

// Calls Visit(Offset, Body) for every non-empty instance of a well-formed multi-instance path, in
// order, until Visit answers TRUE.
template <typename VisitT> VOID ForEachInstance(const UINT8 *Bytes, VisitT &&Visit) {
  for (UINTN Offset = 0;;) {
    const UINTN Body = InstanceBody(Bytes, Offset);
    if (Body != 0 && Visit(Offset, Body)) {
      return;
    }
    Offset += Body;
    if (IsDevicePathEnd(At(Bytes, Offset))) {
      return;
    }
    Offset += NodeHeaderSize;
  }
}

// Every end node of a valid path is a plain four-byte instance or entire end: the instance walk
// steps over an instance end by its header alone, so a longer one would put it inside the node.
BOOLEAN EndNodesWellFormed(const UINT8 *Bytes) {
  for (UINTN Offset = 0;; Offset += DevicePathNodeLength(At(Bytes, Offset))) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = At(Bytes, Offset);
    if (IsDevicePathEndType(Node) && DevicePathNodeLength(Node) != NodeHeaderSize) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node)) {
      return TRUE;
    }
  }
}

BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Body, const EFI_DEVICE_PATH_PROTOCOL *Other) {
  return Other != nullptr && GetDevicePathSize(Other) == Body + NodeHeaderSize && CompareMem(Path, Other, Body) == 0
             ? TRUE
             : FALSE;
}

} // namespace

VOID HardDrivePathCache::Load() {
  Bytes_.reset();
  Size_ = 0;
  Count_ = 0;
  UINTN Size = 0;
  PoolPtr<UINT8> Bytes;
  if (EFI_ERROR(ReadVariable(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, &HD_BOOT_DEVICE_PATH_VARIABLE_GUID, Bytes.outVoid(),
                             &Size))) {
    return;
  }
  // The whole variable must be one path whose end node is its last four bytes.
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.get());
  if (!IsDevicePathValid(Path, Size) || GetDevicePathSize(Path) != Size || !EndNodesWellFormed(Bytes.get())) {
    return;
  }
  ForEachInstance(Bytes.get(), [&](UINTN, UINTN) {
    Count_++;
    return FALSE;
  });
  Bytes_ = Move(Bytes);
  Size_ = Size;
}

// Empty instances are not counted, so Index skips them too.
const EFI_DEVICE_PATH_PROTOCOL *HardDrivePathCache::Instance(UINTN Index, UINTN *Size) const {
  if (!Bytes_) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  UINTN Seen = 0;
  ForEachInstance(Bytes_.get(), [&](UINTN Offset, UINTN Body) {
    if (Seen++ != Index) {
      return FALSE;
    }
    *Size = Body;
    Found = At(Bytes_.get(), Offset);
    return TRUE;
  });
  return Found;
}

EFI_DEVICE_PATH_PROTOCOL *HardDrivePathCache::CopyPath(UINTN Index) const {
  UINTN Body = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Path = Instance(Index, &Body);
  if (Path == nullptr) {
    return nullptr;
  }
  auto *Copy = static_cast<UINT8 *>(AllocatePool(Body + NodeHeaderSize));
  if (Copy == nullptr) {
    return nullptr;
  }
  CopyMem(Copy, Path, Body);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy + Body));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

VOID HardDrivePathCache::Update(const EFI_DEVICE_PATH_PROTOCOL *Front, const EFI_DEVICE_PATH_PROTOCOL *Drop) {
  HardDrivePathCache Old;
  Old.Load();
  const UINTN FrontSize = Front != nullptr ? GetDevicePathSize(Front) : 0;
  // Every instance ends in a node of a header's length, so the old size plus Front bounds the new.
  PoolPtr<UINT8> New(static_cast<UINT8 *>(AllocatePool(Old.Size_ + FrontSize + NodeHeaderSize)));
  if (!New) {
    return;
  }
  UINTN Used = 0;
  UINTN Kept = 0;
  auto Add = [&](const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Body) {
    if (Kept != 0) {
      auto *Separator = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(New.get() + Used - NodeHeaderSize);
      Separator->SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    CopyMem(New.get() + Used, Path, Body);
    SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(New.get() + Used + Body));
    Used += Body + NodeHeaderSize;
    Kept++;
  };
  if (FrontSize != 0) {
    Add(Front, FrontSize - NodeHeaderSize);
  }
  for (UINTN Index = 0; Index < Old.Count() && Kept < HD_BOOT_DEVICE_PATH_CACHE_MAX; Index++) {
    UINTN Body = 0;
    const EFI_DEVICE_PATH_PROTOCOL *Path = Old.Instance(Index, &Body);
    if (!SamePath(Path, Body, Front) && !SamePath(Path, Body, Drop)) {
      Add(Path, Body);
    }
  }
  // Nothing left to remember deletes the variable.
  (VOID) gRT->SetVariable(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, &HD_BOOT_DEVICE_PATH_VARIABLE_GUID,
                          HD_BOOT_DEVICE_PATH_VARIABLE_ATTRIBUTES, Used, New.get());
}
