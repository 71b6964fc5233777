// The HII database and HII string services of the simulated platform. Package lists are parsed
// from their real binary form when they are added, so a list that real firmware could not walk is
// refused here too; strings are kept per package list, language and id and answered with the
// sizes and statuses of the UEFI interface. Registrations and removals go on the timeline.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uefi/Hii.h"
#include "platform/uefi/SystemTable.h"
#include "HiiPackageFormat.h"
#include "Timeline.h"

namespace sim {

class HiiDatabase {
public:
  explicit HiiDatabase(Timeline &Log);
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Installs both protocols on one new handle, as the platform's HII driver does.
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);

  // Inspection for tests: the lists in registration order, and one list's decoded packages.
  std::vector<EFI_HII_HANDLE> Handles() const;
  const HiiPackageList *Find(EFI_HII_HANDLE Handle) const;

  // The database interface.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                              EFI_HII_HANDLE *Handle) const;
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) const;
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle) const;

  // The string interface.
  EFI_STATUS NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                       const CHAR16 *LanguageName, const CHAR16 *String);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                       UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) const;
  EFI_STATUS SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize) const;
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                   UINTN *SecondaryLanguagesSize) const;

  // Each protocol table is followed by its owner, so a member finds the database through This.
  struct DatabaseInterface {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    HiiDatabase *Owner;
  };
  struct StringInterface {
    EFI_HII_STRING_PROTOCOL Protocol;
    HiiDatabase *Owner;
  };
  DatabaseInterface Database{};
  StringInterface Strings{};

private:
  struct Registration;
  Registration *FindRegistration(EFI_HII_HANDLE Handle) const;
  HiiStringPackage *FindLanguage(Registration &List, const std::string &Language) const;

  Timeline &Log_;
  std::vector<std::unique_ptr<Registration>> Lists_; // in registration order; the address is the handle
};

} // namespace sim
