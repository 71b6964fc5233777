#include "RamDiskCreateStandIn.h"

#include "FirmwareRamDisk.h"
#include "platform/uefi/BlockIo.h"
#include "platform/services/RamDiskCreate.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"

namespace {

// The firmware's RAM-disk driver serves 512-byte blocks; a size that is not a whole number of
// them would leave a tail no block reaches.
constexpr UINT64 RAM_DISK_BLOCK_SIZE = 512;

constinit EFI_HANDLE mStandInHandle = nullptr;

// The handle whose device path is exactly DevicePath and that carries Block I/O.
EFI_STATUS FindDiskHandle(EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *DiskHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsDevicePathEnd(Remaining)) {
    return EFI_NOT_FOUND;
  }
  *DiskHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StandInCreateRamDisk(RAM_DISK_CREATE_PROTOCOL *This, UINT64 Size, EFI_HANDLE *DiskHandle);

constinit RAM_DISK_CREATE_PROTOCOL mRamDiskCreate = {StandInCreateRamDisk};

EFI_STATUS EFIAPI StandInCreateRamDisk(RAM_DISK_CREATE_PROTOCOL *This, UINT64 Size, EFI_HANDLE *DiskHandle) {
  if (This != &mRamDiskCreate || DiskHandle == nullptr || Size == 0 || Size % RAM_DISK_BLOCK_SIZE != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_RAM_DISK_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&RamDisk));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Pages = EfiSizeToPages(Size);
  EFI_PHYSICAL_ADDRESS Base = 0;
  Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Base);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The recovery's formatter writes no root-directory cluster and relies on a disk that starts
  // out clear, as a platform's service hands it out.
  ZeroMem(reinterpret_cast<VOID *>(static_cast<UINTN>(Base)), static_cast<UINTN>(Size));

  // The path the service returns is the very one it installs on the disk's handle, and the key
  // that would unregister the disk: it is never freed, since that would corrupt the handle's
  // device path under every driver that walks it.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status = RamDisk->Register(Base, Size, &EFI_VIRTUAL_DISK_GUID, nullptr, &DevicePath);
  if (EFI_ERROR(Status)) {
    (VOID) gBS->FreePages(Base, Pages);
    return Status;
  }
  // From here the firmware owns the memory as a disk: it stays, like every recovery disk, until
  // the platform resets. Disk I/O is bound before the handle goes out, since the caller writes
  // through it at once.
  EFI_HANDLE Handle = nullptr;
  Status = FindDiskHandle(DevicePath, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (VOID) gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  *DiskHandle = Handle;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallRamDiskCreateStandIn() {
  return gBS->InstallProtocolInterface(&mStandInHandle, &RAM_DISK_CREATE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                       &mRamDiskCreate);
}
