// The package-list binary format, read and written the way the HII database sees it: a list
// header, packages walked by their own lengths up to the end package, and string packages decoded
// block by block into (id, text). Anything that does not hold together is malformed; firmware
// would walk off the end of such a list, so the simulated database refuses it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi/Hii.h"

namespace sim {

struct HiiStringPackage {
  std::string Language;          // the whole tag field: primary language, then any ";"-separated others
  std::u16string LanguageWindow; // 16 characters
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Strings; // ids without a string are absent
  std::string PrimaryLanguage() const;             // the tag before the first ";"
  std::vector<std::string> SecondaryLanguages() const;
};

struct HiiPackage {
  UINT8 Type = 0;
  std::vector<UINT8> Bytes; // the package as it came, header included (not kept for strings)
  HiiStringPackage Strings; // when Type is EFI_HII_PACKAGE_STRINGS
  EFI_GUID Guid{};          // when Type is EFI_HII_PACKAGE_TYPE_GUID
};

struct HiiPackageList {
  EFI_GUID Guid{};
  std::vector<HiiPackage> Packages; // in list order, without the end package
};

// Reads a list of at most Available bytes (the header's own PackageLength bounds it further).
// Nothing when the list is malformed.
std::optional<HiiPackageList> ParsePackageList(const UINT8 *Bytes, size_t Available);
std::optional<HiiStringPackage> ParseStringPackage(const UINT8 *Bytes, size_t Length);

// The list in the same format: string packages as one SIBT_STRING_UCS2 block per id with skips
// over the gaps, the other packages as they came, and the end package.
std::vector<UINT8> EncodePackageList(const HiiPackageList &List);
std::vector<UINT8> EncodeStringPackage(const HiiStringPackage &Package);

} // namespace sim
