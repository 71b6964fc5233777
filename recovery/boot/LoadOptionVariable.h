// Boot#### and Driver#### variables: the EFI_LOAD_OPTION layout with this system's vendor trailer,
// read into and written from LoadOption records. The variables are outside input: whatever setup,
// an operating system or another boot manager stored there is checked before it is used.
#pragma once

#include "LoadOption.h"

// True when Data (Size bytes) is a well-formed EFI_LOAD_OPTION: more than the 6 header bytes, a
// description ending in a NUL inside the variable, a non-zero file-path list that fits behind it,
// and a device path in that list whose every node is at least a header long, stays inside the
// list and ends with an end-of-entire-path node.
BOOLEAN IsValidLoadOptionVariable(const VOID *Data, UINTN Size);

// Fills *Option from the global variable Name ("Boot####" or "Driver####"). EFI_NOT_FOUND when the
// variable is missing, EFI_INVALID_PARAMETER when it is malformed; a failure to read or to copy it
// (EFI_OUT_OF_RESOURCES, a device error) is returned unchanged and says nothing about the option.
[[nodiscard]] EFI_STATUS LoadOptionFromVariable(const CHAR16 *Name, LoadOption *Option);

// LoadOptionFromVariable of Boot#### for Number into a zeroed *Option; EFI_NOT_FOUND for a number
// no Boot#### variable can carry.
[[nodiscard]] EFI_STATUS LoadBootOptionByNumber(UINTN Number, LoadOption *Option);

// Writes the record as Boot#### (boot type) or Driver#### (driver type) with the vendor trailer,
// setting its VendorTag. EFI_INVALID_PARAMETER for an unassigned number, a missing or malformed
// path, or another type; EFI_OUT_OF_RESOURCES when the variable cannot be laid out. BootOrder is
// left as it is.
[[nodiscard]] EFI_STATUS WriteBootOptionVariable(LoadOption *Option);
