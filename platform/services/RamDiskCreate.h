// The platform's RAM-disk creation service. Only its first member is relied on: it makes a RAM
// disk of the size asked for and returns the handle that carries the disk's Block I/O, Disk I/O
// and device path. Whatever members follow it are the service's own.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID RAM_DISK_CREATE_PROTOCOL_GUID = {
    0x46efcfc1, 0x1cbe, 0x4351, {0xa2, 0x44, 0xcf, 0x2f, 0x29, 0x23, 0xf7, 0x3c}};

struct RAM_DISK_CREATE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *RAM_DISK_CREATE_RAM_DISK)(IN RAM_DISK_CREATE_PROTOCOL *This, IN UINT64 Size,
                                                     OUT EFI_HANDLE *DiskHandle);

struct RAM_DISK_CREATE_PROTOCOL {
  RAM_DISK_CREATE_RAM_DISK CreateRamDisk;
};
static_assert(offsetof(RAM_DISK_CREATE_PROTOCOL, CreateRamDisk) == 0);
EFI_PROTOCOL_GUID_OF(RAM_DISK_CREATE_PROTOCOL, RAM_DISK_CREATE_PROTOCOL_GUID);
