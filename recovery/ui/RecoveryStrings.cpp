#include "RecoveryStrings.h"

#include "LanguageChoice.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"

namespace {

// The language English texts are asked for when the chosen language lacks a string.
constexpr const CHAR8 *FALLBACK_LANGUAGE = "en-US";

// Packages whose tag starts so belong to the firmware's own configuration languages, not to
// anything a person reads.
constexpr const CHAR8 *CONFIGURATION_LANGUAGE_PREFIX = "x-UEFI";

// Stores Text under Id in each of the ";"-separated Languages. Languages is the caller's own copy
// and is cut into separate tags in place.
VOID StoreInEveryLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, CHAR8 *Languages, const CHAR16 *Text) {
  EFI_HII_STRING_PROTOCOL *Strings = LocateHiiString();
  if (Strings == nullptr) {
    return;
  }
  CHAR8 *Tag = Languages;
  while (*Tag != '\0') {
    CHAR8 *End = Tag;
    while (*End != '\0' && *End != ';') {
      End++;
    }
    BOOLEAN Last = *End == '\0';
    *End = '\0';
    if (AsciiStrnCmp(Tag, CONFIGURATION_LANGUAGE_PREFIX, AsciiStrLen(CONFIGURATION_LANGUAGE_PREFIX)) != 0) {
      Strings->SetString(Strings, Handle, Id, Tag, Text, nullptr);
    }
    Tag = Last ? End : End + 1;
  }
}

} // namespace

CHAR16 *GetString(EFI_HII_HANDLE PackageHandle, EFI_STRING_ID Id, const CHAR8 *Language) {
  if (PackageHandle == nullptr) {
    return nullptr;
  }
  PoolPtr<CHAR8> Supported(HiiGetSupportedLanguages(PackageHandle));
  PoolPtr<CHAR8> Chosen(ChooseLanguage(Supported.get(), Language));
  if (!Chosen) {
    return nullptr;
  }
  return HiiGetStringInLanguage(PackageHandle, Id, Chosen.get());
}

CHAR16 *GetPackageString(const EFI_GUID *PackageListGuid, EFI_STRING_ID Id) {
  return GetString(HiiFindPackageList(PackageListGuid), Id, nullptr);
}

CHAR16 *GetMainString(EFI_STRING_ID Id) {
  if (CHAR16 *Text = GetPackageString(&MAIN_PACKAGE_LIST_GUID, Id)) {
    return Text;
  }
  return GetString(HiiFindPackageList(&MAIN_PACKAGE_LIST_GUID), Id, FALLBACK_LANGUAGE);
}

EFI_STATUS AppendToMainString(EFI_STRING_ID Id, const CHAR16 *Text) {
  EFI_HII_HANDLE Handle = HiiFindPackageList(&MAIN_PACKAGE_LIST_GUID);
  if (Handle == nullptr || Text == nullptr) {
    TRACE_FAILURE("AppendToMainString", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR16> Current(GetMainString(Id));
  if (!Current) {
    TRACE_FAILURE("AppendToMainString", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  PoolPtr<CHAR16> Combined(CatSPrint(u"%s%s", Current.get(), Text));
  PoolPtr<CHAR8> Languages(HiiGetSupportedLanguages(Handle));
  if (!Combined || !Languages) {
    TRACE_FAILURE("AppendToMainString", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  StoreInEveryLanguage(Handle, Id, Languages.get(), Combined.get());
  return EFI_SUCCESS;
}
