// The Firmware Volume 2 protocol: files of a firmware volume, read by name GUID, whole or by section.
#pragma once

#include "platform/uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220e73b6, 0x6bdb, 0x4413, {0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a}};

typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT64 EFI_FV_ATTRIBUTES;

inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// With *Buffer null on entry the volume allocates the buffer from pool; with Buffer itself null
// only the size, type and attributes are returned, which tells whether the file is there.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN const EFI_GUID *NameGuid,
                                             IN OUT VOID **Buffer, IN OUT UINTN *BufferSize,
                                             OUT EFI_FV_FILETYPE *FoundType, OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                             OUT UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                IN const EFI_GUID *NameGuid, IN EFI_SECTION_TYPE SectionType,
                                                IN UINTN SectionInstance, IN OUT VOID **Buffer,
                                                IN OUT UINTN *BufferSize, OUT UINT32 *AuthenticationStatus);

// Members this system does not call are kept as slots so the table keeps its layout.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
EFI_PROTOCOL_GUID_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
