// The driver's three string package lists, each registered with the HII database under its own
// package-list GUID and without a device handle. The lists themselves are compiled from
// recovery/ui/strings at build time.
#pragma once

#include "recovery/ui/StringPackageData.h"

// The database's status on failure (EFI_NOT_FOUND when there is no database); *Handle is only
// written on success.
[[nodiscard]] EFI_STATUS RegisterMainPackageList(EFI_HII_HANDLE *Handle);
[[nodiscard]] EFI_STATUS RegisterButtonPackageList(EFI_HII_HANDLE *Handle);
[[nodiscard]] EFI_STATUS RegisterSecureBootPackageList(EFI_HII_HANDLE *Handle);
