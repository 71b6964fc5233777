// The vendor GUID under which the platform's setup keeps the maker's own variables (the recovery
// policy record, the boot-order lists, the USB port choices, the graphics memory size). Each
// driver declares the names and layouts of the variables it reads next to the code reading them.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID KX_VARIABLE_GUID = {
    0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};
