// The compiled package lists as the platform's HII database sees them: they parse, carry every
// language in order with every id, and give back exactly what the string files hold.
#include <gtest/gtest.h>

#include "StringTestFixture.h"
#include "UniSource.h"
#include "recovery/ui/RecoveryStrings.h"
#include "recovery/ui/StringPackages.h"

namespace {

// Ties a list's name in the string files to its registration and its size. Strings includes id 1,
// the language name, so 70 means 69 texts in the file.
struct ListCase {
  const char *Package;                      // as the string files name it
  EFI_STATUS (*Register)(EFI_HII_HANDLE *); // the driver's registration
  size_t Strings;                           // ids 1..Strings in every language
};

// The naming test below keeps its handles in an array of three, so a list added here needs that
// size and its loop changed too.
const ListCase Lists[] = {
    {"main", RegisterMainPackageList, 70},
    {"button", RegisterButtonPackageList, 8},
    {"secure_boot", RegisterSecureBootPackageList, 7},
};

// Joins the driver's tags with semicolons and none at the ends, the form in which the HII database
// reports a list's languages.
std::string ExpectedLanguages() {
  std::string Joined;
  for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
    Joined += (Joined.empty() ? "" : ";") + std::string(Tag);
  }
  return Joined;
}

class StringPackageDataTest : public StringTest {};

TEST_F(StringPackageDataTest, EveryListParsesWithAllLanguagesAndIds) {
  // The tags are spelled out here so that a change to the driver's own table shows up, since the
  // other checks take their expectation from that table.
  EXPECT_EQ(ExpectedLanguages(),
            "en-US;da-DA;de-DE;es-ES;fi-FI;fr-FR;it-IT;ja-JA;nl-BE;no-NO;pt-PT;sv-SV;zh-CN;zh-TW;ru-RU");
  for (const ListCase &List : Lists) {
    EFI_HII_HANDLE Handle = nullptr;
    ASSERT_EQ(List.Register(&Handle), EFI_SUCCESS) << List.Package;
    char Languages[256] = {};
    // Size goes in as the room available. Fifteen tags of five characters, fourteen semicolons and
    // the terminator need 90 bytes, well within 256.
    UINTN Size = sizeof(Languages);
    ASSERT_EQ(Sim.Hii.GetLanguages(Handle, Languages, &Size), EFI_SUCCESS);
    EXPECT_EQ(std::string(Languages), ExpectedLanguages()) << List.Package;
    for (const sim::HiiPackage &Package : Sim.Hii.Find(Handle)->Packages) {
      EXPECT_EQ(Package.Type, EFI_HII_PACKAGE_STRINGS);
      EXPECT_EQ(Package.Strings.LanguageName, STR_LANGUAGE_NAME);
      ASSERT_EQ(Package.Strings.Strings.size(), List.Strings) << List.Package << " " << Package.Strings.Language;
      // The map is sorted by id and holds no duplicates. With as many entries as the highest id,
      // and ids starting at 1, none can be missing.
      EXPECT_EQ(Package.Strings.Strings.rbegin()->first, List.Strings) << "ids run from 1 without gaps";
    }
  }
}

TEST_F(StringPackageDataTest, EveryLanguageNamesItselfInStringOne) {
  EFI_HII_HANDLE Handles[3] = {};
  for (size_t Index = 0; Index < 3; Index++) {
    // All three lists are registered side by side, so each lookup must keep to its own handle.
    ASSERT_EQ(Lists[Index].Register(&Handles[Index]), EFI_SUCCESS);
  }
  for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
    UniLanguage Source = ReadUniLanguage(Tag);
    for (EFI_HII_HANDLE Handle : Handles) {
      EXPECT_EQ(Take(GetString(Handle, STR_LANGUAGE_NAME, Tag)), Source.Name) << Tag;
    }
  }
}

// English is the reference; French and Japanese stand for the Latin and the CJK files.
TEST_F(StringPackageDataTest, StringsComeBackAsTheFilesHoldThem) {
  for (const ListCase &List : Lists) {
    EFI_HII_HANDLE Handle = nullptr;
    ASSERT_EQ(List.Register(&Handle), EFI_SUCCESS);
    for (const char *Tag : {"en-US", "fr-FR", "ja-JA"}) {
      // A package name the file lacks yields an empty vector, which the count on the next line
      // then catches.
      const std::vector<std::u16string> Texts = ReadUniLanguage(Tag).Packages[List.Package];
      // The file's #langdef name becomes string 1 and is not among these texts, hence the one
      // added.
      ASSERT_EQ(Texts.size() + 1, List.Strings) << List.Package << " " << Tag;
      for (size_t Index = 0; Index < Texts.size(); Index++) {
        // Index 0 is id 2. In the main list the last index, 68, is id 70.
        EFI_STRING_ID Id = EFI_STRING_ID(Index + 2);
        EXPECT_EQ(Take(GetString(Handle, Id, Tag)), Texts[Index]) << List.Package << " " << Tag << " id " << Id;
      }
    }
  }
}

TEST_F(StringPackageDataTest, EnglishTextsOfTheTablesTheOtherPartsRelyOn) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  struct {
    EFI_STRING_ID Id;
    const char16_t *Text;
  } Expected[] = {
      {STR_BLANK_LINE, u" "},
      {STR_EMPTY_LINE, u""},
      {STR_FAILURE_REASON, u""},
      {STR_RETRY_SCREEN_SPACER, u""},
      {STR_EXECUTION_STATUS, u"Execution Status: %s"},
      {STR_INTERNAL_ERROR, u"KX Internal Error - %08lx"},
      {STR_OK_OR_CANCEL, u"Select \"OK\" to continue or \"Cancel\" to end the recovery process."},
      {STR_DOWNLOAD_RETRIES_EXHAUSTED, u"Multiple attempts to download files from the network have failed.\r\n\r\n"
                                       u"The system must restart before attempting the recovery again."},
  };
  for (const auto &[Id, Text] : Expected) {
    EXPECT_EQ(Take(GetString(Main, Id, "en-US")), Text) << "id " << Id;
  }
  // The numbers themselves are pinned, so a string inserted ahead of these ids fails here. The
  // second one is also the main list's string count.
  EXPECT_EQ(STR_FAILURE_REASON, 32);
  EXPECT_EQ(STR_DOWNLOAD_RETRIES_EXHAUSTED, 70);
}

TEST_F(StringPackageDataTest, JapaneseKeepsASpaceInTheSpacerLines) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  for (EFI_STRING_ID Id : {STR_EMPTY_LINE, STR_FAILURE_REASON, STR_RETRY_SCREEN_SPACER}) {
    EXPECT_EQ(Take(GetString(Main, Id, "ja-JA")), u" ") << "id " << Id;
    // Empty is not the same as missing: a string that was not found would come back as "(none)".
    EXPECT_EQ(Take(GetString(Main, Id, "de-DE")), u"") << "id " << Id;
  }
}

} // namespace
