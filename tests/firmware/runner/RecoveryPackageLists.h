// The recovery driver's three string package lists as the runner checks them in the firmware's
// HII database: the bytes the build compiled, the GUID each list is registered under, the
// driver's own registration function and the number of string ids each list defines.
#pragma once

#include "recovery/ui/StringPackages.h"

struct RecoveryPackageList {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  const UINT8 *PackageList;
  EFI_STATUS (*Register)(EFI_HII_HANDLE *Handle);
  EFI_STRING_ID Strings; // ids 1 to Strings
};

inline constexpr RecoveryPackageList RECOVERY_PACKAGE_LISTS[] = {
    {u"main", &MAIN_PACKAGE_LIST_GUID, gMainPackageList, RegisterMainPackageList, 70},
    {u"button", &BUTTON_PACKAGE_LIST_GUID, gButtonPackageList, RegisterButtonPackageList, 8},
    {u"secure_boot", &SECURE_BOOT_PACKAGE_LIST_GUID, gSecureBootPackageList, RegisterSecureBootPackageList, 7},
};
