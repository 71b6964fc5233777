// The HII database and string services as drivers use them: registering a built-in package list,
// finding the lists registered under a package-list GUID, and reading a list's languages and one
// string in a given language into new pool buffers. Both services are looked up on every use, so
// nothing here outlives the firmware that answered.
#pragma once

#include "platform/uefi/Hii.h"

// Null when the service is not installed.
EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase();
EFI_HII_STRING_PROTOCOL *LocateHiiString();

// Registers PackageList without a device handle. The database's status on failure, or
// EFI_NOT_FOUND without a database.
[[nodiscard]] EFI_STATUS HiiRegisterPackageList(const VOID *PackageList, EFI_HII_HANDLE *Handle);
// Removes a registered list; a null handle or a missing database changes nothing.
VOID HiiRemovePackageList(EFI_HII_HANDLE Handle);

// The first list registered under Guid (registration order), or null when there is none.
EFI_HII_HANDLE HiiFindPackageList(const EFI_GUID *Guid);

// The list's primary languages as "en-US;fr-FR;...", a new pool string; null on failure.
CHAR8 *HiiGetSupportedLanguages(EFI_HII_HANDLE Handle);

// The string in exactly Language, a new pool string; null when the list has no such string in
// that language or no buffer can be had.
CHAR16 *HiiGetStringInLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language);

// The string as the firmware's standard lookup gives it: in Language when the list has it (a tag
// cut back at its last "-" until it names one of the list's languages exactly), else in the best
// match for the PlatformLang variable, else in "en-US", else in the list's first language. A new
// pool string; null when no language matches, the list has no such string or no buffer can be had.
CHAR16 *HiiGetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language);
