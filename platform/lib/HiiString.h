// Writing a string into every language of a package list, as setup pages need; reading one in the
// language the user chose is HiiGetString of HiiLib.h.
#pragma once

#include "HiiLib.h"
#include "platform/uefi/Hii.h"

// Writes Text as string Id into every language of the list except the "x-UEFI" ones; Id 0 makes
// a new string. The id written, or 0 when the string could not be made or written anywhere.
EFI_STRING_ID HiiSetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text);
