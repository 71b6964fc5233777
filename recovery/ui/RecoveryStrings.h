// Every text the recovery driver shows is fetched here, from its string package lists, in the
// language the platform asks for. Each function returns a new pool string the caller frees, or
// null when there is no such string.
#pragma once

#include "recovery/ui/StringPackageData.h"

// The string of a registered list, in the language chosen among the list's own (see
// LanguageChoice.h); Language may be null.
CHAR16 *GetString(EFI_HII_HANDLE PackageHandle, EFI_STRING_ID Id, const CHAR8 *Language);

// The string of the first list registered under PackageListGuid, with no language given.
CHAR16 *GetPackageString(const EFI_GUID *PackageListGuid, EFI_STRING_ID Id);

// A main-package string; when the chosen language lacks it, the English text.
CHAR16 *GetMainString(EFI_STRING_ID Id);

// Appends Text to main string Id in every language of the main list (the current text taken as
// GetMainString finds it). EFI_INVALID_PARAMETER without a registered main list or without Text,
// EFI_NOT_FOUND when the current text cannot be fetched, EFI_OUT_OF_RESOURCES when the new text
// cannot be built.
[[nodiscard]] EFI_STATUS AppendToMainString(EFI_STRING_ID Id, const CHAR16 *Text);
