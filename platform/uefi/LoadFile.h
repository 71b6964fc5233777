// The Load File protocol: a device that produces a file for a path, such as a network boot device.
#pragma once

#include "SystemTable.h"

inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {
    0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_LOAD_FILE_PROTOCOL;

// With Buffer null (or too small) the device answers EFI_BUFFER_TOO_SMALL and the size it needs.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE)(IN EFI_LOAD_FILE_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                          IN BOOLEAN BootPolicy, IN OUT UINTN *BufferSize, IN VOID *Buffer OPTIONAL);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};
EFI_PROTOCOL_GUID_OF(EFI_LOAD_FILE_PROTOCOL, EFI_LOAD_FILE_PROTOCOL_GUID);
