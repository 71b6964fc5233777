// The message-text service as the error-screen component calls it, and the package list's data
// in every language.
#include <gtest/gtest.h>

#include "DisplayDriverTest.h"
#include "display_check/DisplayCheckInternal.h"
#include "display_check/DisplayStringData.h"
#include "platform/host/HiiPackageFormat.h"
#include "platform/lib/Globals.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/services/PlatformPolicyServices.h"

namespace {

// IsSet takes no arguments, so the answer can't come from an instance and sits in a static member
// instead. That value outlives a test, which is why InstallPolicySwitch writes it each time before
// it installs the protocol.
struct PolicySwitchStandIn {
  static inline BOOLEAN Answer = FALSE;
  static BOOLEAN EFIAPI IsSet() { return Answer; }
  POLICY_SWITCH_PROTOCOL Protocol{IsSet};
};

// What one GetMessageText call gave back, copied so that the service's buffers can be freed at
// once. The null flags keep a null output apart from an empty text, since both leave the string
// empty: the panel message's title is empty, while a missing package list gives null.
struct Texts {
  EFI_STATUS Status;
  std::u16string Title, Message, Footer;
  bool TitleNull = false, MessageNull = false, FooterNull = false;
};

// Starts the driver afresh for each test and finds its text service through the protocol database.
// Language, policy switch and package list are changed after that start, so the tests need the
// service to look at them on the call, not once at its entry.
class VideoMessagesTest : public DisplayDriverTest {
protected:
  void SetUp() override {
    DisplayDriverTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies may use Service
    // without checking it.
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    auto Handles = Sim.Boot().Protocols.HandlesWith(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID);
    // Exactly one handle must carry the protocol: this guards the Handles[0] below and also
    // catches a second installation.
    ASSERT_EQ(Handles.size(), 1u);
    Service = static_cast<VIDEO_MESSAGE_TEXT_PROTOCOL *>(
        Sim.Boot().Protocols.Interface(Handles[0], VIDEO_MESSAGE_TEXT_PROTOCOL_GUID));
  }
  // Calls the service as a component would and releases what it returns. The pointers start as
  // null, so an output the service doesn't write is reported as null.
  Texts Get(UINT32 Code, const CHAR8 *Language) {
    CHAR16 *Title = nullptr, *Message = nullptr, *Footer = nullptr;
    Texts Result;
    Result.Status = Service->GetMessageText(Code, Language, &Title, &Message, &Footer);
    // The text is copied before FreePool, because each returned string is a pool buffer that
    // belongs to the caller.
    auto Take = [](CHAR16 *Text, std::u16string &Into, bool &Null) {
      Null = Text == nullptr;
      if (Text != nullptr) {
        Into = Text;
        FreePool(Text);
      }
    };
    Take(Title, Result.Title, Result.TitleNull);
    Take(Message, Result.Message, Result.MessageNull);
    Take(Footer, Result.Footer, Result.FooterNull);
    return Result;
  }
  // Stores the tag with its terminating NUL, so "de-DE" becomes six bytes.
  void PutPlatformLang(const std::string &Tag) {
    std::vector<UINT8> Bytes(Tag.begin(), Tag.end());
    Bytes.push_back(0);
    Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7, Bytes);
  }
  // The null handle asks for a new one. The protocol database keeps a pointer to the fixture's
  // Switch member, so that has to remain in place while the protocol is installed.
  void InstallPolicySwitch(BOOLEAN Answer) {
    PolicySwitchStandIn::Answer = Answer;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Handle, &POLICY_SWITCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Switch.Protocol),
        EFI_SUCCESS);
  }
  VIDEO_MESSAGE_TEXT_PROTOCOL *Service = nullptr;
  PolicySwitchStandIn Switch;
};

// The leading line break, after the one that ends the panel message, makes the blank line between
// the two. ASwitchAnsweringFalseKeepsTheAdvice appends this text to the message as it stands.
const std::u16string PANEL_ADVICE_EN =
    u"\r\nIf the display head is attached, check the cables for proper connection.\r\nEnable the 'Allow No Panel "
    u"configuration' setting in BIOS Setup (F10) to stop reporting this error message.\r\nDisable the setting to "
    u"verify proper panel cable connections on each boot\r\n";

// Two codes share the number 83F5. This one continues after a timeout; 0xF0B4B406, in the table
// below, halts. Only the end of the message and the footer tell them apart.
TEST_F(VideoMessagesTest, TheContinueVariantOf83F5InEnglish) {
  Texts Got = Get(VIDEO_ERROR_UNMANAGED_CONTINUE, "en-US");
  EXPECT_EQ(Got.Status, EFI_SUCCESS);
  EXPECT_EQ(Got.Title, u"TCEQ 3.3 Error - 83F5");
  EXPECT_EQ(Got.Message, u"[83F5] The primary GFX handle is not opened (managed) by a Driver Model driver through "
                         u"gEfiPciIoProtocolGuid. Timeout 15 seconds and boot continually\r\n");
  EXPECT_EQ(Got.Footer, u"Timeout 15 seconds and boot continually");
}

struct CodeCase {
  const char *Name;
  UINT32 Code;
  const char16_t *Title;
  const char16_t *Message;
  const char16_t *Footer;
};

class VideoMessageCodesTest : public VideoMessagesTest, public ::testing::WithParamInterface<CodeCase> {};

// The checks don't stop at the first mismatch, so one run shows all the texts that differ. A null
// output arrives as an empty string and so fails against every row, as none expects an empty text.
TEST_P(VideoMessageCodesTest, EachCodeHasItsTexts) {
  const CodeCase &Case = GetParam();
  Texts Got = Get(Case.Code, "en-US");
  EXPECT_EQ(Got.Status, EFI_SUCCESS);
  EXPECT_EQ(Got.Title, Case.Title);
  EXPECT_EQ(Got.Message, Case.Message);
  EXPECT_EQ(Got.Footer, Case.Footer);
}

// The code's last digit is not always the number shown: 0xF0B4B401 shows 83F1, but 0xF0B4B406
// shows 83F5, and the last three rows show none. In the numbered rows the message ends with the
// footer's words; in the last three the footer stands alone.
INSTANTIATE_TEST_SUITE_P(
    Codes, VideoMessageCodesTest,
    ::testing::Values(
        CodeCase{.Name = "NoController",
                 .Code = 0xF0B4B401,
                 .Title = u"TCEQ 3.3 Error - 83F1",
                 .Message = u"[83F1] There's no available VGA controller. HALT\r\n",
                 .Footer = u"HALT"},
        CodeCase{.Name = "NoLegacyImage",
                 .Code = 0xF0B4B402,
                 .Title = u"TCEQ 3.3 Error - 83F2",
                 .Message = u"[83F2] There's no legacy option rom image in legacy boot. HALT\r\n",
                 .Footer = u"HALT"},
        CodeCase{.Name = "NoEfiImage",
                 .Code = 0xF0B4B403,
                 .Title = u"TCEQ 3.3 Error - 83F3",
                 .Message = u"[83F3] There's no EFI option rom image on add-on VGA card in UEFI boot. Timeout 15 "
                            u"seconds and boot continually\r\n",
                 .Footer = u"Timeout 15 seconds and boot continually"},
        CodeCase{.Name = "OpenInformation",
                 .Code = 0xF0B4B404,
                 .Title = u"TCEQ 3.3 Error - 83F4",
                 .Message = u"[83F4] Open PciIo Protocol fail on primary GFX Handle. HALT\r\n",
                 .Footer = u"HALT"},
        CodeCase{.Name = "UnmanagedHalt",
                 .Code = 0xF0B4B406,
                 .Title = u"TCEQ 3.3 Error - 83F5",
                 .Message = u"[83F5] The primary GFX handle is not opened (managed) by a Driver Model driver "
                            u"through gEfiPciIoProtocolGuid. HALT\r\n",
                 .Footer = u"HALT"},
        CodeCase{.Name = "TypeCDock",
                 .Code = 0xF0B4B407,
                 .Title = u"USB TypeC Dock Not Found",
                 .Message = u"System can not detect USB TypeC Dock.\r\n",
                 .Footer = u"Timeout 15 seconds and boot continually"},
        CodeCase{.Name = "TypeCGop",
                 .Code = 0xF0B4B408,
                 .Title = u"USB TypeC GOP Start Fail",
                 .Message = u"System can not load & start USB TypeC GOP successfully.\r\n",
                 .Footer = u"Timeout 15 seconds and boot continually"},
        CodeCase{.Name = "DisplayLinkGop",
                 .Code = 0xF0B4B409,
                 .Title = u"DisplayLink GOP Not Install Before KX Logo",
                 .Message = u"DisplayLink GOP is not installed before KX Logo.\r\n",
                 .Footer = u"Timeout 15 seconds and boot continually"}),
    CaseName);

// 0xF0B4B40A is one past the highest code in the table. Comparing pointers with Marker catches
// both a null and a new buffer written on failure.
TEST_F(VideoMessagesTest, AnUnknownCodeLeavesTheOutputsUntouched) {
  CHAR16 Marker[] = u"x";
  CHAR16 *Title = Marker, *Message = Marker, *Footer = Marker;
  // Called directly because Get would hide the difference: it starts from null, and it frees
  // whatever it finds, which must not happen to an array on the stack.
  EXPECT_EQ(Service->GetMessageText(0xF0B4B40A, "en-US", &Title, &Message, &Footer), EFI_UNSUPPORTED);
  EXPECT_EQ(Title, Marker);
  EXPECT_EQ(Message, Marker);
  EXPECT_EQ(Footer, Marker);
  // The code is a known one, so the refusal comes from the outputs. TitleAndFooterAreOptional
  // passes null for title and footer and succeeds, which leaves the message as the required one.
  EXPECT_EQ(Service->GetMessageText(0xF0B4B401, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// The language is null too and no PlatformLang is put here, so the text expected is the English
// one.
TEST_F(VideoMessagesTest, TitleAndFooterAreOptional) {
  CHAR16 *Message = nullptr;
  ASSERT_EQ(Service->GetMessageText(0xF0B4B401, nullptr, nullptr, &Message, nullptr), EFI_SUCCESS);
  ASSERT_NE(Message, nullptr);
  EXPECT_EQ(std::u16string(Message), u"[83F1] There's no available VGA controller. HALT\r\n");
  FreePool(Message);
}

// The panel message with no language asked for: PlatformLang picks German, and the advice follows
// the message in a 1024-byte buffer of the driver's.
TEST_F(VideoMessagesTest, ThePanelMessageFollowsPlatformLangAndCarriesTheAdvice) {
  PutPlatformLang("de-DE");
  CHAR16 *Message = nullptr, *Title = nullptr, *Footer = nullptr;
  ASSERT_EQ(Service->GetMessageText(VIDEO_ERROR_PANEL_MISSING, nullptr, &Title, &Message, &Footer), EFI_SUCCESS);
  ASSERT_NE(Message, nullptr);
  // An empty title is still a buffer of its own, and it is freed below like the other two.
  EXPECT_EQ(std::u16string(Title), u"");
  EXPECT_EQ(std::u16string(Footer), u"EINGABE - Weiter");
  std::u16string Text = Message;
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  // The prefix runs across the blank line into the advice, which shows that both parts are in
  // German.
  EXPECT_EQ(Text.rfind(u"A01-Bildschirm fehlt oder ist nicht angeschlossen\r\n\r\nIst der Bildschirmkopf", 0), 0u);
  EXPECT_EQ(Text.substr(Text.size() - 2), u"\r\n");
  bool Found = false;
  // Searched before the FreePool calls, while the buffer still counts as outstanding. Address and
  // size must match in the same entry: 1024 bytes are 512 CHAR16, or 511 characters and the
  // terminator.
  for (const auto &Allocation : Sim.Memory.Outstanding()) {
    Found |= Allocation.Address == Message && Allocation.Size == 1024;
  }
  EXPECT_TRUE(Found) << "the message is the driver's own 1024-byte buffer";
  FreePool(Title);
  FreePool(Message);
  FreePool(Footer);
}

// Whatever the package list holds, the panel message stays within its buffer: 511 characters
// and the terminator. A list of the driver's GUID with longer texts takes the driver's place.
TEST_F(VideoMessagesTest, ThePanelMessageIsCutAt511Characters) {
  HiiRemovePackageList(DisplayStringPackage);
  sim::HiiPackage Strings;
  Strings.Type = EFI_HII_PACKAGE_STRINGS;
  Strings.Strings.Language = "en-US";
  Strings.Strings.LanguageName = 1;
  // String 3 is the panel message and string 4 its advice. Each fits the buffer alone, but
  // together they make 600 characters, so the cut has to fall inside the advice.
  Strings.Strings.Strings = {
      {1, u"English"}, {2, u""}, {3, std::u16string(300, u'a')}, {4, std::u16string(300, u'b')}, {5, u"ENTER"}};
  sim::HiiPackageList Long;
  // The new handle stays in a local variable here, so the GUID is what lets the service find this
  // list.
  Long.Guid = DISPLAY_CHECK_FILE_GUID;
  Long.Packages.push_back(Strings);
  std::vector<UINT8> Bytes = sim::EncodePackageList(Long);
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(HiiRegisterPackageList(Bytes.data(), &Handle), EFI_SUCCESS);
  // The message is kept whole with its 300 characters, which leaves 511 - 300 = 211 for the
  // advice.
  EXPECT_EQ(Get(VIDEO_ERROR_PANEL_MISSING, "en-US").Message, std::u16string(300, u'a') + std::u16string(211, u'b'));
  HiiRemovePackageList(Handle);
}

// With the advice goes its leading line break, so the text ends after the message's own.
TEST_F(VideoMessagesTest, ThePolicySwitchSuppressesThePanelAdvice) {
  InstallPolicySwitch(TRUE);
  EXPECT_EQ(Get(VIDEO_ERROR_PANEL_MISSING, "en-US").Message, u"A01-Panel Missing or Not Connected\r\n");
}

// Together with the test above, this shows that the switch's answer decides, not its mere
// presence.
TEST_F(VideoMessagesTest, ASwitchAnsweringFalseKeepsTheAdvice) {
  InstallPolicySwitch(FALSE);
  EXPECT_EQ(Get(VIDEO_ERROR_PANEL_MISSING, "en-US").Message,
            u"A01-Panel Missing or Not Connected\r\n" + PANEL_ADVICE_EN);
}

struct LanguageCase {
  const char *Name;
  const CHAR8 *Asked;
  const char *PlatformLang; // null: no variable
  const char16_t *Title;
};

class MessageLanguageTest : public VideoMessagesTest, public ::testing::WithParamInterface<LanguageCase> {};

// The title of this one code differs between the languages used here, so it alone tells which
// language was chosen.
TEST_P(MessageLanguageTest, TheLanguageAskedForThenPlatformLangThenEnglish) {
  const LanguageCase &Case = GetParam();
  if (Case.PlatformLang != nullptr) {
    PutPlatformLang(Case.PlatformLang);
  }
  EXPECT_EQ(Get(VIDEO_ERROR_NO_CONTROLLER, Case.Asked).Title, Case.Title);
}

// Tags match whole or not at all. "ja-JA" is found because the package list spells it so, "nb-NO"
// is not because the list has "no-NO", and "de-CH" does not fall back to "de-DE". In the first row
// both tags are known and the one asked for wins.
INSTANTIATE_TEST_SUITE_P(Languages, MessageLanguageTest,
                         ::testing::Values(LanguageCase{.Name = "Asked",
                                                        .Asked = "fr-FR",
                                                        .PlatformLang = "de-DE",
                                                        .Title = u"TCEQ 3.3 Erreur - 83F1"},
                                           LanguageCase{.Name = "TagsStoredAsTheyStand",
                                                        .Asked = "ja-JA",
                                                        .PlatformLang = nullptr,
                                                        .Title = u"TCEQ 3.3 エラー - 83F1"},
                                           LanguageCase{.Name = "UnknownAskedFallsToPlatformLang",
                                                        .Asked = "xx-YY",
                                                        .PlatformLang = "ru-RU",
                                                        .Title = u"TCEQ 3.3 Ошибка - 83F1"},
                                           LanguageCase{.Name = "UnknownEverywhereIsEnglish",
                                                        .Asked = "nb-NO",
                                                        .PlatformLang = nullptr,
                                                        .Title = u"TCEQ 3.3 Error - 83F1"},
                                           LanguageCase{.Name = "AnotherRegionIsNoMatch",
                                                        .Asked = "de-CH",
                                                        .PlatformLang = nullptr,
                                                        .Title = u"TCEQ 3.3 Error - 83F1"}),
                         CaseName);

// The call still succeeds, so a caller can't tell from the status that it got no texts. Only the
// null flags show it, as the copied strings would be empty either way.
TEST_F(VideoMessagesTest, WithoutThePackageListTheTextsAreNull) {
  HiiRemovePackageList(DisplayStringPackage);
  Texts Got = Get(VIDEO_ERROR_NO_CONTROLLER, "en-US");
  EXPECT_EQ(Got.Status, EFI_SUCCESS);
  EXPECT_TRUE(Got.TitleNull);
  EXPECT_TRUE(Got.MessageNull);
  EXPECT_TRUE(Got.FooterNull);
}

// The package list itself: fifteen languages in the driver's order, each with strings 1 to 35,
// the language's own name first, the panel message and advice together under 400 characters,
// and every line break where the English text has it.
TEST(DisplayStringDataTest, EveryLanguageCarriesEveryStringInTheDriversOrder) {
  // English has to come first, because package 0 is the reference for all the others below.
  std::vector<std::string> Order = {"en-US", "zh-TW", "zh-CN", "sv-SV", "pt-PT", "no-NO", "nl-BE", "ja-JA",
                                    "it-IT", "fr-FR", "fi-FI", "es-ES", "de-DE", "da-DA", "ru-RU"};
  ASSERT_EQ(ArrayCount(STRING_PACKAGE_LANGUAGES), Order.size());
  for (size_t Index = 0; Index < Order.size(); Index++) {
    EXPECT_EQ(STRING_PACKAGE_LANGUAGES[Index], Order[Index]);
  }
  // In a HII package list header the 32-bit total length follows the 16-byte GUID. The read is
  // unaligned because the list is plain byte data.
  UINT32 Length = ReadUnaligned32(gDisplayPackageList + 16);
  auto List = sim::ParsePackageList(gDisplayPackageList, Length);
  ASSERT_TRUE(List.has_value());
  EXPECT_TRUE(CompareGuid(&List->Guid, &DISPLAY_CHECK_FILE_GUID));
  // Fatal, since the lines below index the packages by language.
  ASSERT_EQ(List->Packages.size(), Order.size());
  const auto &English = List->Packages[0].Strings.Strings;
  auto Count = [](const std::u16string &Text, char16_t C) { return std::count(Text.begin(), Text.end(), C); };
  for (size_t Index = 0; Index < Order.size(); Index++) {
    const sim::HiiStringPackage &Package = List->Packages[Index].Strings;
    SCOPED_TRACE(Order[Index]);
    EXPECT_EQ(List->Packages[Index].Type, EFI_HII_PACKAGE_STRINGS);
    EXPECT_EQ(Package.Language, Order[Index]);
    EXPECT_EQ(Package.LanguageName, 1);
    // Thirty-five distinct ids with 1 as the lowest and 35 as the highest leave no gap, so the
    // lookups by id below find their string. English passes through here first and is then
    // compared with itself.
    ASSERT_EQ(Package.Strings.size(), 35u);
    EXPECT_EQ(Package.Strings.begin()->first, 1);
    EXPECT_EQ(Package.Strings.rbegin()->first, 35);
    // Well below the 511 characters of the panel message's buffer, so no language's advice is cut.
    EXPECT_LT(Package.Strings.at(3).size() + Package.Strings.at(4).size(), 400u);
    // Breaks are counted string by string, carriage returns and line feeds separately, so a
    // translation that loses one half of a pair fails as well.
    for (const auto &[Id, Text] : Package.Strings) {
      EXPECT_EQ(Count(Text, u'\n'), Count(English.at(Id), u'\n')) << "string " << Id;
      EXPECT_EQ(Count(Text, u'\r'), Count(English.at(Id), u'\r')) << "string " << Id;
      // Works both ways: a translation may not be empty where English has a text, nor have a text
      // where English is empty, as with the panel's title.
      EXPECT_EQ(Text.empty(), English.at(Id).empty()) << "string " << Id;
    }
  }
}

} // namespace
