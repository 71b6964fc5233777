// The memory-type information the DXE core keeps: how many pages of each memory type the last boot
// used (the HOB and the "MemoryTypeInformation" variable) and uses now (the configuration table),
// so the next boot can reserve bins that keep the memory map stable across boots.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID EFI_MEMORY_TYPE_INFORMATION_GUID = {
    0x4c19049f, 0x4137, 0x4dd3, {0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa}};
inline constexpr const CHAR16 *EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME = u"MemoryTypeInformation";

// Lists of these end with an entry of type EfiMaxMemoryType (15).
struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);

inline constexpr UINT32 EFI_MEMORY_TYPE_INFORMATION_END = 15;

// Boot modes of the handoff HOB that change what is kept.
inline constexpr UINT32 BOOT_WITH_DEFAULT_SETTINGS = 0x04;
inline constexpr UINT32 BOOT_IN_RECOVERY_MODE = 0x20;
