// Fetching and changing the driver's strings: the language chosen for each lookup, the English
// retry of main strings, the one string changed at run time, and what happens without the lists,
// without the services and without memory.
#include <gtest/gtest.h>

#include "StringTestFixture.h"
#include "platform/host/HiiPackageFormat.h"
#include "platform/lib/HiiLib.h"
#include "recovery/ui/RecoveryStrings.h"
#include "recovery/ui/StringPackages.h"
#include "support/AllocationFailures.h"

namespace {

// Builds one language's package in decoded form. LanguageName is 1, so Texts should hold the
// language's own name under id 1.
sim::HiiPackage StringPackage(const std::string &Language, std::map<EFI_STRING_ID, std::u16string> Texts) {
  sim::HiiPackage Package;
  Package.Type = EFI_HII_PACKAGE_STRINGS;
  Package.Strings.Language = Language;
  // The string package header has a fixed window of sixteen characters, which stays zero here.
  Package.Strings.LanguageWindow.assign(16, u'\0');
  Package.Strings.LanguageName = 1;
  Package.Strings.Strings = std::move(Texts);
  return Package;
}

class RecoveryStringsTest : public StringTest {
protected:
  // Encodes the packages to the binary list format and registers them, so a test can use texts of
  // its own under a GUID the driver looks up. The check is an EXPECT because GoogleTest's ASSERT
  // macros cannot be used in a function that returns a value.
  EFI_HII_HANDLE Register(const EFI_GUID &Guid, std::vector<sim::HiiPackage> Packages) {
    sim::HiiPackageList List;
    List.Guid = Guid;
    List.Packages = std::move(Packages);
    std::vector<UINT8> Bytes = sim::EncodePackageList(List);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Sim.Hii.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data()), nullptr, &Handle),
        EFI_SUCCESS);
    return Handle;
  }
  // A main list whose French package lacks id 3, as a translation that fell behind would.
  EFI_HII_HANDLE RegisterMainWithGap() {
    return Register(MAIN_PACKAGE_LIST_GUID,
                    {StringPackage("en-US", {{1, u"English"}, {2, u"Two"}, {3, u"Three"}, {4, u""}}),
                     StringPackage("fr-FR", {{1, u"Français"}, {2, u"Deux"}, {4, u""}})});
  }
  // Reads the database's packages directly, past the language choice and the English retry, so a
  // test sees what each language really holds. The handle must be registered, and an id missing
  // from the package throws from at().
  std::u16string Stored(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID Id) {
    for (const sim::HiiPackage &Package : Sim.Hii.Find(Handle)->Packages) {
      if (Package.Strings.Language == Language) {
        return Package.Strings.Strings.at(Id);
      }
    }
    return u"(no package)";
  }
};

TEST_F(RecoveryStringsTest, StringsFollowThePlatformLanguage) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  EXPECT_EQ(Take(GetMainString(STR_CANCEL)), u"Cancel");
  // The list has no ja-JP, only ja-JA, so the match is made on the primary language. In the same
  // way de-CH below finds de-DE.
  SetPlatformLanguage("ja-JP");
  EXPECT_EQ(Take(GetMainString(STR_CANCEL)), u"キャンセル");
  SetPlatformLanguage("de-CH");
  EXPECT_EQ(Take(GetPackageString(&MAIN_PACKAGE_LIST_GUID, STR_RETRY_NOW)), u"Jetzt wiederholen");
  // A language passed by the caller wins over the platform's de-CH, and the bare "fr" finds fr-FR.
  EXPECT_EQ(Take(GetString(Main, STR_RETRY_NOW, "fr")), u"Réessayer maintenant");
}

TEST_F(RecoveryStringsTest, AMainStringMissingInTheChosenLanguageComesInEnglish) {
  RegisterMainWithGap();
  SetPlatformLanguage("fr-FR");
  // GetPackageString looks only in the chosen language. The second try in English belongs to
  // GetMainString, which therefore finds "Three" for the same id.
  EXPECT_EQ(Take(GetPackageString(&MAIN_PACKAGE_LIST_GUID, 3)), u"(none)");
  EXPECT_EQ(Take(GetMainString(3)), u"Three");
  EXPECT_EQ(Take(GetMainString(2)), u"Deux");
  EXPECT_EQ(Take(GetMainString(9)), u"(none)") << "an id no language has";
}

TEST_F(RecoveryStringsTest, WithoutTheListOrTheServicesThereIsNoString) {
  EXPECT_EQ(Take(GetMainString(STR_CANCEL)), u"(none)");
  // A null handle gives no string even though the language is named outright.
  EXPECT_EQ(Take(GetString(nullptr, STR_CANCEL, "en-US")), u"(none)");
  EXPECT_EQ(Take(GetPackageString(&BUTTON_PACKAGE_LIST_GUID, STR_BUTTON_OK)), u"(none)");
}

TEST_F(RecoveryStringsTest, RegistrationNeedsTheDatabaseAndAFreeGuid) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  EFI_HII_HANDLE Again = nullptr;
  // The GUID is taken, so the second registration is refused, the handle stays null and the first
  // list remains the one found.
  EXPECT_EQ(RegisterMainPackageList(&Again), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Again, nullptr);
  EXPECT_EQ(HiiFindPackageList(&MAIN_PACKAGE_LIST_GUID), Main);

  EFI_HII_HANDLE SecureBoot = nullptr;
  ASSERT_EQ(RegisterSecureBootPackageList(&SecureBoot), EFI_SUCCESS);
  EXPECT_EQ(Take(GetPackageString(&SECURE_BOOT_PACKAGE_LIST_GUID, STR_SECURE_BOOT_TITLE)), u"Secure boot");
  // Removing the list frees its GUID, which is what lets the registration below succeed a second
  // time.
  HiiRemovePackageList(SecureBoot);
  EXPECT_EQ(HiiFindPackageList(&SECURE_BOOT_PACKAGE_LIST_GUID), nullptr);
  EXPECT_EQ(RegisterSecureBootPackageList(&SecureBoot), EFI_SUCCESS) << "registered again for the next notice";
}

// This is a plain TEST because the fixture would install the HII services. It has to attach the
// driver library to its own simulator and detach it again.
TEST(RecoveryStringsWithoutHii, RegistrationFailsWithoutADatabase) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(RegisterButtonPackageList(&Handle), EFI_NOT_FOUND);
  EXPECT_EQ(GetMainString(STR_CANCEL), nullptr);
  // The library must let go of the local simulator before it is destroyed, or later tests in this
  // process would reach a dead system table.
  InitializeDriverLib(nullptr, nullptr);
}

// The failure reason of the retry screen: every language gets the current text (the chosen
// language's, which is empty in all of them but Japanese) followed by the new text.
TEST_F(RecoveryStringsTest, AppendGoesIntoEveryLanguage) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  ASSERT_EQ(AppendToMainString(STR_FAILURE_REASON, u"Error 0x00000005"), EFI_SUCCESS);
  for (const CHAR8 *Tag : STRING_PACKAGE_LANGUAGES) {
    // Japanese starts out with a single space here, but the new value is built once from the
    // chosen English text, which is empty. The space is therefore overwritten and no language
    // keeps its own start.
    EXPECT_EQ(Stored(Main, Tag, STR_FAILURE_REASON), u"Error 0x00000005") << Tag;
  }
  SetPlatformLanguage("fr-FR");
  EXPECT_EQ(Take(GetMainString(STR_FAILURE_REASON)), u"Error 0x00000005");

  SetPlatformLanguage("ja-JP");
  ASSERT_EQ(AppendToMainString(STR_FAILURE_REASON, u"!"), EFI_SUCCESS) << "a second call appends again";
  // Russian is read although Japanese is the chosen language, which shows that the second append
  // reached the others too.
  EXPECT_EQ(Stored(Main, "ru-RU", STR_FAILURE_REASON), u"Error 0x00000005!");
  EXPECT_EQ(Take(GetMainString(STR_FAILURE_REASON)), u"Error 0x00000005!");
}

TEST_F(RecoveryStringsTest, AppendStartsFromTheChosenLanguagesText) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  SetPlatformLanguage("ja-JP");
  ASSERT_EQ(AppendToMainString(STR_FAILURE_REASON, u"Error 0x0000000E"), EFI_SUCCESS);
  // The Japanese text is one space, so the result is that space plus the error, and English
  // receives the leading space as well.
  EXPECT_EQ(Stored(Main, "ja-JA", STR_FAILURE_REASON), u" Error 0x0000000E");
  EXPECT_EQ(Stored(Main, "en-US", STR_FAILURE_REASON), u" Error 0x0000000E");
}

TEST_F(RecoveryStringsTest, AppendLeavesConfigurationLanguagesAlone) {
  // Tags starting with "x-UEFI-" mark configuration languages, whose strings are keywords for
  // programs and not text for the screen. Appending must leave "key" as it is.
  EFI_HII_HANDLE Main = Register(MAIN_PACKAGE_LIST_GUID, {StringPackage("en-US", {{1, u"English"}, {2, u""}}),
                                                          StringPackage("x-UEFI-KX", {{1, u"kx"}, {2, u"key"}})});
  ASSERT_EQ(AppendToMainString(2, u"text"), EFI_SUCCESS);
  EXPECT_EQ(Stored(Main, "en-US", 2), u"text");
  EXPECT_EQ(Stored(Main, "x-UEFI-KX", 2), u"key");
}

TEST_F(RecoveryStringsTest, AppendFailures) {
  EXPECT_EQ(AppendToMainString(STR_FAILURE_REASON, u"x"), EFI_INVALID_PARAMETER) << "no main list";
  RegisterMainWithGap();
  EXPECT_EQ(AppendToMainString(4, nullptr), EFI_INVALID_PARAMETER);
  // No language has id 9, so there is no current text to start from.
  EXPECT_EQ(AppendToMainString(9, u"x"), EFI_NOT_FOUND);
  // Each of these failures comes before the first write to the database, so no language is left
  // changed while the others are not.
  EXPECT_TRUE(Sim.Log.OfKind("HiiSetString").empty());
}

// Every allocation the operations make is made to fail in turn: each run ends without a string or
// with a failure status, never with a wrong text, and frees what it took.
TEST_F(RecoveryStringsTest, RunningOutOfMemoryLeaksNothing) {
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  SetPlatformLanguage("fr-FR");
  // The helper fails allocation 1, then 2 and so on, until a run makes fewer allocations than the
  // number to fail. The value returned tells it whether the step did its whole work.
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    const std::u16string Text = Take(GetMainString(STR_CANCEL));
    // When the French lookup runs out of memory, the English retry may still succeed, so "Cancel"
    // is allowed. Only the French text counts as done.
    EXPECT_TRUE(Text == u"(none)" || Text == u"Annuler" || Text == u"Cancel") << "allocation " << Nth;
    return Text == u"Annuler";
  });
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    const EFI_STATUS Status = AppendToMainString(STR_FAILURE_REASON, u"E");
    // A warning status is neither an error nor EFI_SUCCESS and would fail here.
    EXPECT_TRUE(EFI_ERROR(Status) || Status == EFI_SUCCESS) << "allocation " << Nth;
    return Status == EFI_SUCCESS;
  });
  // Earlier runs may have written to some languages before they failed, so the number of appended
  // letters is not fixed. The check asks only that one is there.
  EXPECT_NE(Take(GetMainString(STR_FAILURE_REASON)).find(u"E"), std::u16string::npos);
}

} // namespace
