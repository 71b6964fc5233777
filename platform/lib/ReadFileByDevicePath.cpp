// Reading the file a full device path names. The handle nearest the path's end decides how: a
// firmware volume holding a file node, a file system followed by file-path nodes, or a Load File
// device that interprets the rest itself. Each way is tried in that order until one gives bytes.
#include "platform/pi/FirmwareVolume.h"
#include "platform/uefi/LoadFile.h"
#include "BootManager.h"
#include "DevicePathLib.h"
#include "FileInfo.h"
#include "Globals.h"
#include "Memory.h"
#include "Owners.h"

namespace {

// The handle carrying Protocol nearest the end of Path, and the part of Path after it.
EFI_HANDLE Locate(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_DEVICE_PATH_PROTOCOL **Remaining,
                  VOID **Interface) {
  *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, Remaining, &Handle)) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, Protocol, Interface))) {
    return nullptr;
  }
  return Handle;
}

VOID *FromFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  VOID *Interface = nullptr;
  if (Locate(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, Path, &Remaining, &Interface) == nullptr ||
      !IsDevicePathNodeOf(Remaining, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP,
                          sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) ||
      !IsDevicePathEnd(NextDevicePathNode(Remaining))) {
    return nullptr;
  }
  auto *Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  const EFI_GUID Name = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Remaining)->FvFileName;
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (!EFI_ERROR(Fv->ReadSection(Fv, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication))) {
    *FileSize = Size;
    return Buffer;
  }
  Buffer = nullptr;
  Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  if (!EFI_ERROR(Fv->ReadFile(Fv, &Name, &Buffer, &Size, &Type, &Attributes, &Authentication))) {
    *FileSize = Size;
    return Buffer;
  }
  return nullptr;
}

// A file-path node's name is copied out: the node may sit at any alignment and need not carry
// its own terminator.
PoolPtr<CHAR16> NodeName(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN NameBytes = DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
  PoolPtr<CHAR16> Name(static_cast<CHAR16 *>(AllocateZeroPool((NameBytes / sizeof(CHAR16) + 1) * sizeof(CHAR16))));
  if (Name) {
    CopyMem(Name.get(), reinterpret_cast<const UINT8 *>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH,
            NameBytes - NameBytes % sizeof(CHAR16));
  }
  return Name;
}

// Opens the file-path nodes of Remaining in turn, each relative to the one before.
BOOLEAN OpenFileNodes(EFI_FILE_PROTOCOL *Root, const EFI_DEVICE_PATH_PROTOCOL *Remaining, FileHandle &File) {
  if (IsDevicePathEnd(Remaining)) {
    return FALSE; // a volume alone is not a file
  }
  EFI_FILE_PROTOCOL *Current = Root;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (!IsDevicePathNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      return FALSE;
    }
    PoolPtr<CHAR16> Name(NodeName(Node));
    if (!Name) {
      return FALSE;
    }
    FileHandle Next;
    if (EFI_ERROR(Current->Open(Current, Next.out(), Name.get(), EFI_FILE_MODE_READ, 0))) {
      (void)Next.release(); // nothing was opened, whatever the out-pointer holds
      return FALSE;
    }
    File = Move(Next);
    Current = File.get();
  }
  return TRUE;
}

VOID *ReadOpenFile(EFI_FILE_PROTOCOL *File, UINTN *FileSize) {
  PoolPtr<EFI_FILE_INFO> Info(QueryFileInfo(File, SIZE_OF_EFI_FILE_INFO + 256));
  if (!Info || (Info->Attribute & EFI_FILE_DIRECTORY) != 0 || Info->FileSize == 0) {
    return nullptr;
  }
  UINTN Size = static_cast<UINTN>(Info->FileSize);
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Buffer || EFI_ERROR(File->Read(File, &Size, Buffer.get())) || Size != Info->FileSize) {
    return nullptr;
  }
  *FileSize = Size;
  return Buffer.release();
}

VOID *FromFileSystem(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  VOID *Interface = nullptr;
  if (Locate(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Path, &Remaining, &Interface) == nullptr) {
    return nullptr;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  FileHandle Root;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, Root.out()))) {
    (void)Root.release(); // nothing was opened, whatever the out-pointer holds
    return nullptr;
  }
  FileHandle File;
  if (!OpenFileNodes(Root.get(), Remaining, File)) {
    return nullptr;
  }
  return ReadOpenFile(File.get(), FileSize);
}

VOID *ThroughLoadFile(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  VOID *Interface = nullptr;
  if (Locate(&EFI_LOAD_FILE_PROTOCOL_GUID, Path, &Remaining, &Interface) == nullptr) {
    return nullptr;
  }
  auto *LoadFile = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Interface);
  UINTN Size = 0;
  if (LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Size, nullptr) != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return nullptr;
  }
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Buffer || EFI_ERROR(LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Size, Buffer.get()))) {
    return nullptr;
  }
  *FileSize = Size;
  return Buffer.release();
}

} // namespace

VOID *ReadFileByDevicePath(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *FileSize) {
  if (FileSize == nullptr || !IsDevicePathValid(Path, 0)) {
    return nullptr;
  }
  *FileSize = 0;
  if (VOID *Bytes = FromFirmwareVolume(Path, FileSize)) {
    return Bytes;
  }
  if (VOID *Bytes = FromFileSystem(Path, FileSize)) {
    return Bytes;
  }
  return ThroughLoadFile(BootPolicy, Path, FileSize);
}
