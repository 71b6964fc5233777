// The HII scenario: the recovery driver's three string package lists, as the build compiled them,
// go into the firmware's own HII database through the driver's registration code; the firmware's
// string service must then know every language of each list and give back every string of a
// language exactly as the compiled package holds it. The firmware parses our bytes here, not our
// simulator.
#include "PackageListText.h"
#include "RecoveryPackageLists.h"
#include "Scenario.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"

namespace {

constexpr UINTN PACKAGE_LIST_COUNT = ArrayCount(RECOVERY_PACKAGE_LISTS);

// The handles the database gave, in the order of RECOVERY_PACKAGE_LISTS; null until registered.
constinit EFI_HII_HANDLE mHandles[PACKAGE_LIST_COUNT] = {};

BOOLEAN HaveHandles(CheckOutcome *Outcome) {
  for (EFI_HII_HANDLE Handle : mHandles) {
    if (Handle == nullptr) {
      Fail(Outcome, u"the package lists are not registered");
      return FALSE;
    }
  }
  return TRUE;
}

// Whether Tag is one of the ';'-separated entries of Languages.
BOOLEAN ListsLanguage(const CHAR8 *Languages, const CHAR8 *Tag) {
  const UINTN TagLength = AsciiStrLen(Tag);
  const CHAR8 *Entry = Languages;
  while (*Entry != '\0') {
    UINTN Length = 0;
    while (Entry[Length] != '\0' && Entry[Length] != ';') {
      Length++;
    }
    if (Length == TagLength && AsciiStrnCmp(Entry, Tag, Length) == 0) {
      return TRUE;
    }
    Entry += Length;
    if (*Entry == ';') {
      Entry++;
    }
  }
  return FALSE;
}

VOID CheckPackageListsRegistered(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  for (UINTN Index = 0; Index < PACKAGE_LIST_COUNT; Index++) {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STATUS Status = RECOVERY_PACKAGE_LISTS[Index].Register(&Handle);
    if (EFI_ERROR(Status) || Handle == nullptr) {
      Fail(Outcome, u"registering the %s list: status 0x%lx", RECOVERY_PACKAGE_LISTS[Index].Name, Status);
      return;
    }
    mHandles[Index] = Handle;
  }
}

VOID CheckLanguagesListed(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  if (!HaveHandles(Outcome)) {
    return;
  }
  for (UINTN Index = 0; Index < PACKAGE_LIST_COUNT; Index++) {
    PoolPtr<CHAR8> Languages(HiiGetSupportedLanguages(mHandles[Index]));
    if (!Languages) {
      Fail(Outcome, u"the firmware gives no languages for the %s list", RECOVERY_PACKAGE_LISTS[Index].Name);
      return;
    }
    for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
      if (!ListsLanguage(Languages.get(), Tag)) {
        Fail(Outcome, u"the %s list lacks %a (firmware lists %a)", RECOVERY_PACKAGE_LISTS[Index].Name, Tag,
             Languages.get());
        return;
      }
    }
  }
}

// Every string of one list in Language, compared with the compiled package. Answers the number
// of strings compared; 0 after a failure.
UINTN CompareListStrings(UINTN Index, const CHAR8 *Language, CheckOutcome *Outcome) {
  const RecoveryPackageList &List = RECOVERY_PACKAGE_LISTS[Index];
  PackageStringCursor Cursor;
  if (!OpenPackageStrings(List.PackageList, Language, &Cursor)) {
    Fail(Outcome, u"the compiled %s list has no %a package", List.Name, Language);
    return 0;
  }
  UINTN Compared = 0;
  EFI_STRING_ID Id = 0;
  const UINT8 *Text = nullptr;
  while (NextPackageString(&Cursor, &Id, &Text)) {
    PoolPtr<CHAR16> Fetched(HiiGetStringInLanguage(mHandles[Index], Id, Language));
    if (!Fetched) {
      Fail(Outcome, u"the firmware gives no %s string %u in %a", List.Name, Id, Language);
      return 0;
    }
    if (!PackageTextEquals(Text, Fetched.get())) {
      Fail(Outcome, u"%s string %u in %a reads \"%s\"", List.Name, Id, Language, Fetched.get());
      return 0;
    }
    Compared++;
  }
  if (Cursor.Unreadable) {
    Fail(Outcome, u"the compiled %s list has blocks this reader does not know", List.Name);
    return 0;
  }
  return Compared;
}

// Argument: the language, an ASCII tag. Beyond the language name every list must have strings
// of its own, or the comparison proved nothing.
VOID CheckStringsInLanguage(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  const auto *Language = static_cast<const CHAR8 *>(Argument);
  if (!HaveHandles(Outcome)) {
    return;
  }
  for (UINTN Index = 0; Index < PACKAGE_LIST_COUNT && !Outcome->Failed; Index++) {
    const UINTN Compared = CompareListStrings(Index, Language, Outcome);
    if (!Outcome->Failed && Compared < 2) {
      Fail(Outcome, u"the %s list holds %lu strings in %a", RECOVERY_PACKAGE_LISTS[Index].Name,
           static_cast<UINT64>(Compared), Language);
    }
  }
}

constexpr ScenarioStep HII_SCENARIO[] = {
    {u"hii_package_lists_registered", CheckPackageListsRegistered, nullptr},
    {u"hii_languages_listed", CheckLanguagesListed, nullptr},
    {u"hii_strings_fr_fr", CheckStringsInLanguage, "fr-FR"},
    {u"hii_strings_ja_ja", CheckStringsInLanguage, "ja-JA"},
};

} // namespace

Span<const ScenarioStep> HiiScenarioSteps() { return Span<const ScenarioStep>(HII_SCENARIO); }
