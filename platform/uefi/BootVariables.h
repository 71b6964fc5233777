// The boot manager's global variables: the load-option layout of Boot####/Driver#### and the
// names of the variables that order and select them. All live under EFI_GLOBAL_VARIABLE.
#pragma once

#include "Base.h"

// The fixed head of an EFI_LOAD_OPTION. A NUL-terminated UTF-16 description follows at offset 6,
// then FilePathListLength bytes of device paths, then optional data up to the variable's end.
#pragma pack(push, 1)
struct EFI_LOAD_OPTION_HEADER {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
static_assert(sizeof(EFI_LOAD_OPTION_HEADER) == 6);
static_assert(offsetof(EFI_LOAD_OPTION_HEADER, FilePathListLength) == 4);
#pragma pack(pop)

inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

inline constexpr const CHAR16 *EFI_BOOT_ORDER_VARIABLE_NAME = u"BootOrder";
inline constexpr const CHAR16 *EFI_BOOT_NEXT_VARIABLE_NAME = u"BootNext";
inline constexpr const CHAR16 *EFI_BOOT_CURRENT_VARIABLE_NAME = u"BootCurrent";
