// The two stand-in members that no helper here calls but the progress display and the
// secure-boot notice will: what they record of the records and arrays handed to them, and what
// they give back.
#include "DialogTest.h"

namespace {

TEST_F(DialogTest, ProgressBoxRecordsItsLinesAndItems) {
  DialogLine Heading{0, 0, u"Downloading Recovery Software from Network"};
  DialogLine Wait{0, 0, u"This may take a few minutes.."};
  DialogLine *Lines[] = {&Heading, &Wait, nullptr};
  ProgressItem Bar{0, u"", 41};
  ProgressItem *Items[] = {&Bar, nullptr};
  Dialogs.SetProgressStatus(EFI_DEVICE_ERROR);

  EXPECT_EQ(Dialogs.Dialog.ShowProgress(u"KX Tidemark", nullptr, Lines, Items), EFI_DEVICE_ERROR);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const sim::DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Member, "ShowProgress");
  EXPECT_EQ(Screen.Title, u"KX Tidemark");
  EXPECT_EQ(Screen.LineTexts(), (std::vector<std::u16string>{u"Downloading Recovery Software from Network",
                                                             u"This may take a few minutes.."}));
  ASSERT_EQ(Screen.Items.size(), 1u);
  EXPECT_EQ(Screen.Items[0].Label, u"");
  EXPECT_EQ(Screen.Items[0].Percent, 41u);
  EXPECT_GE(Sim.Log.Find("Dialog", "ShowProgress title=\"KX Tidemark\""), 0);
}

TEST_F(DialogTest, KeyMessageHandsBackTheAcceptedKey) {
  CHAR16 First[] = u"Selected boot image did not authenticate.";
  CHAR16 Second[] = u"Please press enter to attempt boot to next device.";
  CHAR16 *Lines[] = {First, Second};
  const EFI_INPUT_KEY Enter{0, u'\r'};
  EFI_INPUT_KEY Pressed{0xFFFF, 0};

  EXPECT_EQ(Dialogs.MessageBox.ShowKeyMessage(u"Secure boot", Lines, 2, &Enter, 1, 0, nullptr, &Pressed, 1),
            EFI_SUCCESS);
  EXPECT_EQ(Pressed.ScanCode, 0u);
  EXPECT_EQ(Pressed.UnicodeChar, u'\r');
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const sim::DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Member, "ShowKeyMessage");
  EXPECT_EQ(Screen.LineCount, 2u);
  EXPECT_EQ(Screen.LineTexts(), (std::vector<std::u16string>{First, Second}));
  ASSERT_EQ(Screen.AcceptedKeys.size(), 1u);
  EXPECT_EQ(Screen.AcceptedKeys[0].UnicodeChar, u'\r');
  EXPECT_EQ(Screen.ServiceArgs, (std::vector<UINT64>{0, 0, 1}));
}

// A record without its text is what a real service would dereference: it counts as misuse.
TEST_F(DialogTest, LineWithoutTextIsReportedAsMisuse) {
  DialogLine Empty{0, 0, nullptr};
  DialogLine *Lines[] = {&Empty, nullptr};
  DialogOption Ok{u"Ok", 1};
  DialogOption *Options[] = {&Ok, nullptr};
  UINT64 Selection = 0;
  EXPECT_EQ(Dialogs.Dialog.ShowButtonBox(nullptr, nullptr, Lines, Options, 0, FALSE, TRUE, 0, &Selection, TRUE, 30),
            EFI_SUCCESS);
  EXPECT_EQ(Selection, 1u);
  EXPECT_EQ(Sim.TakeFaults(), (std::vector<std::string>{"dialog line without text"}));
}

} // namespace
