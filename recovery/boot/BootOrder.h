// The options BootOrder lists: listing them, finding one that matches a record, choosing a free
// number for a new one, and taking a number out of BootOrder and the maker's UEFI list.
#pragma once

#include "LoadOption.h"

// The lowest number that neither BootOrder lists nor BootNext names. Boot#### variables that
// BootOrder does not list do not block a number. EFI_OUT_OF_RESOURCES when every number is
// taken; a failure to read either variable (other than its absence) is returned, since guessing
// then could hand out the number of a listed option.
[[nodiscard]] EFI_STATUS GetFreeBootOptionNumber(UINTN *Number);

// The valid options of BootOrder in its order (caller frees with FreeLoadOptions); null with a
// count of 0 when there are none. An option that is missing or malformed is taken out of
// BootOrder and KX_UefiBootOrder; one that merely could not be read or copied now is left out of
// the answer and kept in both lists.
LoadOption *LoadBootOptions(UINTN *Count);

// The number of the Boot#### variable that holds the same option as *Option (same description,
// device path, optional data), or LOAD_OPTION_NUMBER_UNASSIGNED.
UINTN FindBootOptionNumber(const LoadOption *Option);

// Removes the first occurrence of Number from BootOrder and returns the status of that write
// (EFI_NOT_FOUND when BootOrder does not list it; nothing else is touched then). Then removes
// its entry from KX_UefiBootOrder, whose own failure is not reported.
[[nodiscard]] EFI_STATUS RemoveFromBootOrder(UINTN Number);
