// Reading a string in the language the user chose and writing one into every language of a
// package list, as setup pages need.
#pragma once

#include "platform/uefi/Hii.h"

// The string in Language, or with a null Language in the platform language ("PlatformLang") and,
// where the list lacks it there, in "en-US". A new pool string; null when none can be had.
CHAR16 *HiiGetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language);

// Writes Text as string Id into every language of the list except the "x-UEFI" ones; Id 0 makes
// a new string. The id written, or 0 when the string could not be made or written anywhere.
EFI_STRING_ID HiiSetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text);
