// What the recovery driver keeps in the boot manager's variables: the attributes it writes them
// with, the names of Boot####/Driver####, and the 8-byte vendor trailer behind the optional data.
#pragma once

#include "LoadOption.h"
#include "platform/uefi/BootVariables.h"
#include "platform/uefi/SystemTable.h"

// Boot options must survive the reset that ends every recovery, and the OS boot manager reads them.
inline constexpr UINT32 BOOT_OPTION_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

#pragma pack(push, 1)
struct KxVendorTrailer {
  UINT32 VendorFlags;
  UINT32 VendorTag;
};
static_assert(sizeof(KxVendorTrailer) == 8);
static_assert(offsetof(KxVendorTrailer, VendorFlags) == 0);
static_assert(offsetof(KxVendorTrailer, VendorTag) == 4);
#pragma pack(pop)

// "Driver" + four hex digits + NUL.
inline constexpr UINTN LOAD_OPTION_VARIABLE_NAME_LENGTH = 11;

// "Boot" or "Driver" followed by Number as four upper-case hexadecimal digits: the boot manager
// matches names exactly, so Boot000a would be a different, unlisted variable.
VOID LoadOptionVariableName(CHAR16 (&Name)[LOAD_OPTION_VARIABLE_NAME_LENGTH], LOAD_OPTION_TYPE OptionType,
                            UINT16 Number);
