// The setup page as the setup formset holds it after the driver's entry, decoded from the HII
// database the way a form browser reads it, and the port name table the SMM side receives.
#include "UsbPortPolicyTest.h"

#include "platform/host/HiiPackageFormat.h"
#include "platform/services/UsbPortControl.h"
#include "usb_port_policy/UsbPortStringData.h"

namespace {

// Each test fills in the platform first, then installs the setup formset, then starts the driver,
// because the entry builds the page only into a formset that is already there. The checks come
// after that, on the HII database and on the message the fixture's SMM handler captured.
class UsbPortPageTest : public UsbPortPolicyTest {
protected:
  // Decoded afresh by each caller from the list behind Setup, so a check made after a refresh sees
  // the new strings. Setup must hold the handle from InstallSetup before this is called, as the
  // result of Find is dereferenced directly.
  const sim::HiiPackageList &SetupList() { return *Sim.Hii.Find(Setup); }
  // The variable holds the language tag as ASCII with its terminating zero, so "fr-FR" is stored
  // as 6 bytes. Calling this again replaces the language for the next refresh.
  void SetPlatformLanguage(const char *Language) {
    std::string Text(Language);
    std::vector<UINT8> Bytes(Text.begin(), Text.end());
    Bytes.push_back(0);
    Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE,
                      EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes);
  }
  // Stays null in a test that installs no formset; such a test must not call SetupList.
  EFI_HII_HANDLE Setup = nullptr;
};

// Follows each checkbox from its place in the form to its byte in the variable store and to its
// prompt text.
TEST_F(UsbPortPageTest, FrontTwoRearThreeGiveFiveCheckboxesBetweenTheirLabels) {
  SetCounts({2, 3, 0, 0, 0, 0});
  Setup = InstallSetup();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  std::vector<sim::FormCheckBox> Boxes = sim::ReadCheckBoxes(SetupList(), 7);
  ASSERT_EQ(Boxes.size(), 5u);
  // A question id is 0x9525 plus the index of the port's entry in the name table, where side
  // titles take an index too. Front has its title at 0 and ports at 1 and 2, the rear title is 3,
  // so the first rear port is entry 4 and gets 0x9529; 0x9528 is skipped.
  const UINT16 Questions[] = {0x9526, 0x9527, 0x9529, 0x952A, 0x952B};
  // Offsets step by 11 from side to side and by 1 from port to port: side * 11 + port + 1 with
  // sides from 0 and ports from 1. Front port 1 gives 2 and rear port 1 gives 11 + 1 + 1 = 13. A
  // change to the layout of UsbPortConfig moves these.
  const UINT16 Offsets[] = {2, 3, 13, 14, 15};
  // The label each checkbox follows shows that it landed in its own side's section: two after the
  // front label, three after the rear one.
  const UINT16 Labels[] = {0x9519, 0x9519, 0x951A, 0x951A, 0x951A};
  const char16_t *Names[] = {u"Front USB Port 1", u"Front USB Port 2", u"Rear USB Port 1", u"Rear USB Port 2",
                             u"Rear USB Port 3"};
  for (size_t Index = 0; Index < Boxes.size(); Index++) {
    SCOPED_TRACE(Index);
    const sim::FormCheckBox &Box = Boxes[Index];
    EXPECT_EQ(Box.QuestionId, Questions[Index]);
    EXPECT_EQ(Box.VarOffset, Offsets[Index]);
    EXPECT_EQ(Box.AfterLabel, Labels[Index]);
    EXPECT_EQ(Box.VarStoreId, 0x8505);
    EXPECT_EQ(Box.QuestionFlags, 0);
    EXPECT_EQ(Box.Flags, 0);
    ASSERT_EQ(Box.Defaults.size(), 1u);
    EXPECT_EQ(Box.Defaults[0].DefaultId, 0);
    EXPECT_EQ(Box.Defaults[0].Type, EFI_IFR_TYPE_NUM_SIZE_8);
    EXPECT_EQ(Box.Defaults[0].Value, 1u);
    EXPECT_TRUE(Box.ScopeClosed);
    EXPECT_EQ(sim::ListString(SetupList(), "en-US", Box.Prompt), Names[Index]);
    EXPECT_EQ(Box.Help, Boxes[0].Help); // one help string for all
  }
  // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
  // help text starts with this sentence.
  EXPECT_EQ(
      sim::ListString(SetupList(), "en-US", Boxes[0].Help).rfind(u"Enables individual legacy or Type-C USB port.", 0),
      0u);
  // Every label is still there, each end label after its start label.
  const std::vector<UINT16> ExpectedLabels = {0x9519, 0x951F, 0x951A, 0x9520, 0x951B, 0x9521,
                                              0x951C, 0x9522, 0x951D, 0x9523, 0x951E, 0x9524};
  // Each side's end label is its start label plus 6, as in 0x9519 and 0x951F. Inserting the
  // checkboxes must keep both, in this order.
  EXPECT_EQ(sim::ReadLabels(SetupList(), 7), ExpectedLabels);
  for (const std::string &Line : sim::DescribeCheckBoxes(SetupList(), 7, "en-US")) {
    std::printf("  %s\n", Line.c_str());
  }
}

// Two titles and five ports make seven entries, sent in a single message.
TEST_F(UsbPortPageTest, TheTableSentToSmmNamesEveryEntryInEnglish) {
  SetCounts({2, 3, 0, 0, 0, 0});
  Setup = InstallSetup();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(Sim.Smm.Messages().size(), 1u);
  // The buffer is the 24-byte communicate header (a 16-byte GUID and an 8-byte length) followed by
  // the 648-byte table: 24 + 648 = 672.
  EXPECT_EQ(Sim.Smm.Messages()[0].CommSizeIn, 672u);
  EXPECT_EQ(std::memcmp(&LastMessage.HeaderGuid, &PORT_NAME_TABLE_GUID, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(LastMessage.MessageLength, 648u);
  EXPECT_EQ(LastMessage.Table.EntryCount, 7);
  const std::vector<std::u16string> Expected = {u"Front USB Ports", u"Front USB Port 1", u"Front USB Port 2",
                                                u"Rear USB Ports",  u"Rear USB Port 1",  u"Rear USB Port 2",
                                                u"Rear USB Port 3"};
  EXPECT_EQ(SentNames, Expected);
  // Port 0 marks a side's title; real ports count from 1 within their side.
  const UINT8 Ports[] = {0, 1, 2, 0, 1, 2, 3};
  for (size_t Index = 0; Index < 7; Index++) {
    const PortNameEntry &Entry = LastMessage.Table.Entry[Index];
    EXPECT_EQ(Entry.Side, Index < 3 ? 0 : 1);
    EXPECT_EQ(Entry.Port, Ports[Index]);
    // Compares two conditions: a title must have no setup string and a port must have one. Either
    // mismatch fails.
    EXPECT_EQ(Entry.SetupStringId == 0, Ports[Index] == 0) << Index;
  }
  EXPECT_NE(LastMessage.Table.HelpStringId, 0);
  // The claimed region entry went back to the pool of free entries.
  for (UINT32 Entry = 1; Entry < 4; Entry++) {
    EXPECT_EQ(Sim.Smm.Entry(Entry)->Type, 7u);
  }
}

// One port gives a title entry and no port entry, so no checkbox is made and the package list is
// never updated.
TEST_F(UsbPortPageTest, ASideWithOnePortGetsOnlyItsTitle) {
  SetCounts({1, 0, 0, 0, 0, 0});
  Setup = InstallSetup();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(sim::ReadCheckBoxes(SetupList(), 7).empty());
  EXPECT_EQ(Sim.Log.Find("HiiUpdatePackageList", ""), -1);
  EXPECT_EQ(LastMessage.Table.EntryCount, 1);
  EXPECT_EQ(SentNames, std::vector<std::u16string>{u"Front USB Ports"});
}

// The prompts follow the platform language even in the formset's English strings, so looking up
// "en-US" yields French here. The names for SMM are taken separately and stay English.
TEST_F(UsbPortPageTest, FrenchPromptsGoIntoEveryLanguageWhileSmmGetsEnglish) {
  SetCounts({2, 0, 0, 0, 0, 0});
  SetPlatformLanguage("fr-FR");
  Setup = InstallSetup({TRUE, TRUE});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto Boxes = sim::ReadCheckBoxes(SetupList(), 7);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(sim::ListString(SetupList(), "fr-FR", Boxes[0].Prompt), u"Port USB avant 1");
  EXPECT_EQ(sim::ListString(SetupList(), "en-US", Boxes[0].Prompt), u"Port USB avant 1");
  EXPECT_EQ(SentNames[1], u"Front USB Port 1");
}

// The checkboxes keep the string ids they were built with, so a new language has to be written
// over the same ids. The ids read before the refresh are used again after it to prove that.
TEST_F(UsbPortPageTest, RefreshRewritesTheSameIdsInTheNewLanguage) {
  SetCounts({2, 0, 0, 0, 0, 0});
  Setup = InstallSetup({TRUE, TRUE});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto Boxes = sim::ReadCheckBoxes(SetupList(), 7);
  ASSERT_EQ(Boxes.size(), 2u);
  // Taken after the entry has made its strings, so any growth from here on comes from the refresh.
  const size_t StringsBefore = Sim.Log.OfKind("HiiNewString").size();
  SetPlatformLanguage("de-DE");
  // A null handle makes each installation create a new handle, so the same GUID can be installed
  // twice and the driver is notified twice.
  for (int Installation = 0; Installation < 2; Installation++) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Handle, &SETUP_STRINGS_REFRESH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
        EFI_SUCCESS);
  }
  EXPECT_EQ(Sim.Log.OfKind("HiiNewString").size(), StringsBefore);
  EXPECT_EQ(sim::ListString(SetupList(), "en-US", Boxes[1].Prompt), u"Vorderer USB-Anschluss 2");
  EXPECT_EQ(sim::ListString(SetupList(), "fr-FR", Boxes[1].Help).rfind(u"Aktiviert einzelne", 0), 0u);
  std::vector<UINT32> Codes;
  for (const auto &Report : Sim.StatusCodes.Reports()) {
    EXPECT_EQ(Report.Type, EFI_PROGRESS_CODE);
    EXPECT_EQ(sim::GuidText(Report.CallerId), "54357618-E106-406C-A5CE-AD7A1BA3CCCD");
    EXPECT_TRUE(Report.Data.empty());
    Codes.push_back(Report.Value);
  }
  // Each refresh reports a pair of progress codes, the same pair in the same order, so two
  // refreshes give four.
  const std::vector<UINT32> Expected = {0xF0F08529, 0xF0F09529, 0xF0F08529, 0xF0F09529};
  EXPECT_EQ(Codes, Expected);
}

// With no formset there are no setup string ids, so the ids in the table stay 0, but the title and
// both ports are still named for SMM.
TEST_F(UsbPortPageTest, WithoutTheFormsetTheTableIsStillMadeAndSent) {
  SetCounts({2, 0, 0, 0, 0, 0});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(LastMessage.Table.EntryCount, 3);
  EXPECT_EQ(LastMessage.Table.HelpStringId, 0);
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(LastMessage.Table.Entry[Index].SetupStringId, 0);
  }
}

// A refresh before any setup string was made has nothing to rewrite, and must not make strings:
// an id of 0 would make HiiSetString create one.
TEST_F(UsbPortPageTest, ARefreshWithoutSetupIdsMakesNoStrings) {
  SetCounts({2, 0, 0, 0, 0, 0});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Installed only after the entry has run, so the driver holds no setup ids although a formset
  // now exists.
  Setup = InstallSetup();
  const size_t StringsBefore = Sim.Log.OfKind("HiiNewString").size();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &SETUP_STRINGS_REFRESH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Sim.Log.OfKind("HiiNewString").size(), StringsBefore);
  // The pair of codes shows that the refresh handler did run, so the unchanged string count is not
  // just a missed notification.
  EXPECT_EQ(Sim.StatusCodes.Reports().size(), 2u);
}

// The labels are where the checkboxes are inserted. Without them the form update fails with
// EFI_NOT_FOUND, which is traced, and the name table is still completed.
TEST_F(UsbPortPageTest, AFormWithoutTheLabelsIsLeftAlone) {
  SetCounts({2, 0, 0, 0, 0, 0});
  Setup = InstallSetup({FALSE, FALSE});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(sim::ReadCheckBoxes(SetupList(), 7).empty());
  EXPECT_TRUE(Traced("HiiUpdateForm: EFI_NOT_FOUND"));
  EXPECT_EQ(LastMessage.Table.EntryCount, 3);
}

// Twenty entries is all the table holds: no question is made without its entry.
TEST_F(UsbPortPageTest, EntriesStopAtTheTablesRoom) {
  // Front takes 1 title and 10 ports, 11 entries; rear has room for its title and 8 ports, 9 more.
  // The third side gets nothing.
  SetCounts({10, 10, 2, 0, 0, 0});
  Setup = InstallSetup();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(LastMessage.Table.EntryCount, 20);
  auto Boxes = sim::ReadCheckBoxes(SetupList(), 7);
  EXPECT_EQ(Boxes.size(), 18u); // ten front ports, eight rear ports
  // The last checkbox belongs to the last table entry, index 19.
  EXPECT_EQ(Boxes.back().QuestionId, 0x9525 + 19);
  EXPECT_TRUE(Traced("PortNameTableFull"));
}

// Mode 2 has no per-port choices, so neither the page nor the SMM message is made, even with two
// ports and a formset present.
TEST_F(UsbPortPageTest, NoPageInGlobalMode) {
  SetMode(2);
  SetCounts({2, 0, 0, 0, 0, 0});
  Setup = InstallSetup();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(sim::ReadCheckBoxes(SetupList(), 7).empty());
  EXPECT_TRUE(Sim.Smm.Messages().empty());
}

// Reads the string package built into the driver directly, without starting the driver or needing
// its platform services.
class UsbPortStringPackageTest : public SimulatorTest {};

// Fifteen languages in the driver's own order, each with all 68 strings; the English texts as setup shows them.
TEST_F(UsbPortStringPackageTest, FifteenLanguagesInTheDriversOrderWithEveryString) {
  auto Header = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(gUsbPortPackageList);
  auto List = sim::ParsePackageList(gUsbPortPackageList, Header->PackageLength);
  ASSERT_TRUE(List);
  EXPECT_EQ(sim::GuidText(List->Guid), "54357618-E106-406C-A5CE-AD7A1BA3CCCD");
  const char *Order[] = {"da-DA", "de-DE", "en-US", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                         "nl-BE", "no-NO", "pt-PT", "ru-RU", "sv-SV", "zh-CN", "zh-TW"};
  ASSERT_EQ(List->Packages.size(), 15u);
  for (size_t Index = 0; Index < 15; Index++) {
    const sim::HiiStringPackage &Package = List->Packages[Index].Strings;
    EXPECT_EQ(Package.Language, Order[Index]);
    ASSERT_EQ(Package.Strings.size(), 68u) << Order[Index];
    // String ids start at 1, so 68 strings with 68 as the highest id leave no gap.
    EXPECT_EQ(Package.Strings.rbegin()->first, 68);
    // Every port name ends with its number, in every language.
    EXPECT_EQ(Package.Strings.at(18).substr(Package.Strings.at(18).size() - 2), u"10") << Order[Index];
  }
  // Index 2 is "en-US" in the order above. Id 1 is the language's name, 2 to 7 are the side
  // titles, 8 is the help, and ports follow at 9 + 10 * side + (port - 1): rear port 10 is 9 + 10
  // + 9 = 28, bottom port 10 is 9 + 50 + 9 = 68.
  const auto &English = List->Packages[2].Strings.Strings;
  EXPECT_EQ(English.at(1), u"English");
  EXPECT_EQ(English.at(2), u"Front USB Ports");
  EXPECT_EQ(English.at(7), u"Bottom USB Ports");
  EXPECT_EQ(English.at(8), u"Enables individual legacy or Type-C USB port. On Desktop platforms, ports are typically "
                           u"numbered bottom to top, then left to right when in horizontal orientation. On Notebook "
                           u"platforms, Ports are typically numbered front to rear.");
  EXPECT_EQ(English.at(9), u"Front USB Port 1");
  EXPECT_EQ(English.at(28), u"Rear USB Port 10");
  EXPECT_EQ(English.at(68), u"Bottom USB Port 10");
}

} // namespace
