// The removable-media search: which file system on a device may give the default boot file.

#include "RecoveryBootInternal.h"
#include "recovery/files/RecoveryFiles.h"
#include "platform/uefi/BlockIo.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "platform/services/VolumePolicy.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"

namespace {

constexpr UINTN LabelInitialSize = 64;

// The handle carrying Protocol nearest the end of Path, or null.
EFI_HANDLE Locate(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // LocateDevicePath moves the pointer it is given past the part it matched, so it works on a
  // local copy and the caller's pointer stays at the start of the path.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  return EFI_ERROR(gBS->LocateDevicePath(Protocol, &Remaining, &Handle)) ? nullptr : Handle;
}

// A removable drive reports a new medium only on the first access after it changed, so one
// block is read and thrown away before the file systems are looked at.
VOID TouchMedia(EFI_HANDLE Device) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface))) {
    return;
  }
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  // A block size of 0 leaves Block empty, as a failed allocation does, and the read is then
  // skipped.
  PoolPtr<UINT8> Block(BlockSize != 0 ? static_cast<UINT8 *>(AllocatePool(BlockSize)) : nullptr);
  if (Block) {
    (VOID) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockSize, Block.get());
  }
}

// Connects drivers so that file system handles exist before FindBootableVolume lists them. A block
// device is preferred; a path that already resolves to a file system needs nothing more; otherwise
// the nearest handle on the path is connected recursively, which lets drivers create the children
// below it.
VOID PrepareDevice(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (EFI_HANDLE Device = Locate(&EFI_BLOCK_IO_PROTOCOL_GUID, DevicePath)) {
    (VOID) gBS->ConnectController(Device, nullptr, nullptr, TRUE);
    TouchMedia(Device);
    return;
  }
  if (Locate(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, DevicePath) != nullptr) {
    return;
  }
  if (EFI_HANDLE Device = Locate(&EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath)) {
    (VOID) gBS->ConnectController(Device, nullptr, nullptr, TRUE);
  }
}

// The label, NUL-terminated whatever the file system wrote; null when it cannot be read.
PoolPtr<CHAR16> ReadVolumeLabel(EFI_HANDLE FileSystem) {
  FileHandle Root(OpenVolumeRoot(FileSystem));
  if (!Root) {
    return PoolPtr<CHAR16>();
  }
  UINTN Size = LabelInitialSize;
  // The buffer is zeroed and one CHAR16 longer than the size passed to GetInfo: with 64 bytes
  // offered, 66 are allocated and the last two stay zero as the terminator.
  PoolPtr<CHAR16> Label(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
  if (!Label) {
    return Label;
  }
  EFI_STATUS Status = Root->GetInfo(Root.get(), &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, Label.get());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // GetInfo has put the size it needs into Size, so the second buffer fits the label and again
    // keeps a spare terminator.
    Label.reset(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
    if (!Label) {
      return Label;
    }
    Status = Root->GetInfo(Root.get(), &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, Label.get());
  }
  if (EFI_ERROR(Status)) {
    // Whatever a failed call left in the buffer is dropped, so callers need only test for null.
    Label.reset();
  }
  return Label;
}

// A volume whose label cannot be read is left to the other rules.
BOOLEAN HasProtectedLabel(EFI_HANDLE FileSystem) {
  PoolPtr<CHAR16> Label(ReadVolumeLabel(FileSystem));
  auto *Labels = LocateService<PROTECTED_LABEL_PROTOCOL>();
  if (!Label || Labels == nullptr) {
    return FALSE;
  }
  return Labels->IsProtected(Label.get()) ? TRUE : FALSE;
}

// The marker protocol counts by its presence alone; its interface is not used. A USB node in the
// volume's path overrides the marker.
BOOLEAN IsExcluded(EFI_HANDLE FileSystem, const EFI_DEVICE_PATH_PROTOCOL *VolumePath) {
  VOID *Marker = nullptr;
  return !HasUsbNode(VolumePath) && !EFI_ERROR(gBS->HandleProtocol(FileSystem, &EXCLUDED_VOLUME_PROTOCOL_GUID, &Marker))
             ? TRUE
             : FALSE;
}

// Compares bytes, with Body being the device path's size without its 4-byte end node. A 22-byte
// device path gives Body 18, so the volume's path must have at least 18 bytes before its own end
// node and start with the same 18. Body 0 names no particular device and accepts every volume.
// VolumeSize is tested for 0 before the subtraction, which would otherwise wrap.
BOOLEAN LiesOn(const EFI_DEVICE_PATH_PROTOCOL *VolumePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN Body) {
  if (Body == 0) {
    return TRUE;
  }
  const UINTN VolumeSize = GetDevicePathSize(VolumePath);
  return VolumeSize != 0 && VolumeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL) >= Body &&
                 CompareMem(VolumePath, DevicePath, Body) == 0
             ? TRUE
             : FALSE;
}

// The tests short-circuit, so the boot file is opened and its headers read only on a volume that
// passed the label, marker and path tests.
BOOLEAN Qualifies(EFI_HANDLE FileSystem, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN Body) {
  const EFI_DEVICE_PATH_PROTOCOL *VolumePath = DevicePathFromHandle(FileSystem);
  return !HasProtectedLabel(FileSystem) && !IsExcluded(FileSystem, VolumePath) &&
                 LiesOn(VolumePath, DevicePath, Body) && IsBootableImage(FileSystem)
             ? TRUE
             : FALSE;
}

} // namespace

// Returns the first qualifying volume in the order the firmware lists the handles, or null. Only
// the handle buffer is freed on return; the handle itself stays with the firmware.
EFI_HANDLE FindBootableVolume(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const UINTN Size = GetDevicePathSize(DevicePath);
  if (Size == 0) {
    return nullptr;
  }
  // This must come before the handles are listed, because connecting drivers can add file systems
  // to that list.
  PrepareDevice(DevicePath);
  const UINTN Body = Size - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, Handles.out()))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Qualifies(Handles[Index], DevicePath, Body)) {
      return Handles[Index];
    }
  }
  return nullptr;
}
