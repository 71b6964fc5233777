// The firmware's own RAM-disk service (EFI_RAM_DISK_PROTOCOL), which OVMF has: it turns a block of
// memory into a disk with Block I/O and a RAM-disk device path. Only registering is used here.
#pragma once

#include "platform/uefi/DevicePath.h"

inline constexpr EFI_GUID EFI_RAM_DISK_PROTOCOL_GUID = {
    0xab38a0df, 0x6873, 0x44a9, {0x87, 0xe6, 0xd4, 0xeb, 0x56, 0x14, 0x84, 0x49}};

// The disk type of a plain volatile disk image, as the RAM-disk device path node names it.
inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = {
    0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}};

// DevicePath receives the disk's device path, allocated by the service and installed by it on the
// disk's handle: the caller reads it and may pass it to Unregister, but never frees it. The
// service takes no This pointer.
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_REGISTER_RAMDISK)(IN UINT64 RamDiskBase, IN UINT64 RamDiskSize,
                                                          IN const EFI_GUID *RamDiskType,
                                                          IN EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath OPTIONAL,
                                                          OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_UNREGISTER_RAMDISK)(IN EFI_DEVICE_PATH_PROTOCOL *DevicePath);

struct EFI_RAM_DISK_PROTOCOL {
  EFI_RAM_DISK_REGISTER_RAMDISK Register;
  EFI_RAM_DISK_UNREGISTER_RAMDISK Unregister;
};
static_assert(offsetof(EFI_RAM_DISK_PROTOCOL, Unregister) == 8);
