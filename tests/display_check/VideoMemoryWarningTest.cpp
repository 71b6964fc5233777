// The video memory warning: the five watched setup questions, the browser's copy of
// "UmaVideoMemory" turned into bytes through configuration routing, and the pop-up with its
// localised texts when byte 0 holds the smallest size.
#include "GraphicsDriverTest.h"

#include "display_check/DisplayCheckInternal.h"
#include "platform/services/KxVariables.h"

namespace {

class VideoMemoryWarningTest : public GraphicsDriverTest {
protected:
  // The four services are in place before any test starts the driver. Tests that need one missing
  // remove it again before calling OpenSetup.
  void SetUp() override {
    GraphicsDriverTest::SetUp();
    ASSERT_EQ(Questions.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Browser.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Routing.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Popups.Install(gBS), EFI_SUCCESS);
  }
  // The driver up and the setup component ready for callbacks.
  void OpenSetup() {
    // Starting the driver is not enough: the question callbacks are registered when the setup
    // component's protocol appears, which the trigger below imitates.
    ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
    InstallTrigger(SETUP_CALLBACK_READY_GUID);
  }
  void HoldSize(UINT8 Byte0) {
    // The block is 13 bytes long. The filler 0x11 makes byte 0 stand out, both for the driver and
    // in the routed string.
    std::vector<UINT8> Storage(13, 0x11);
    Storage[0] = Byte0;
    Browser.SetStorage(KX_VARIABLE_GUID, u"UmaVideoMemory", Storage);
  }
  void PutPlatformLang(const std::string &Tag) {
    std::vector<UINT8> Bytes(Tag.begin(), Tag.end());
    Bytes.push_back(0);
    Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7, Bytes);
  }
  // These members are built after the base class, so Sim.Log already exists when they take it.
  sim::SetupQuestionCallbacks Questions;
  sim::FormBrowser Browser{Sim.Log};
  sim::ConfigRouting Routing{Sim.Log};
  sim::PopupMessages Popups{Sim.Log};
};

TEST_F(VideoMemoryWarningTest, FiveQuestionsAreWatched) {
  OpenSetup();
  std::vector<UINT16> Watched;
  for (const auto &[Question, Callback] : Questions.Registrations()) {
    Watched.push_back(Question);
  }
  // The comparison is exact, so a missing, additional or differently ordered question fails.
  EXPECT_EQ(Watched, (std::vector<UINT16>{0x9307, 0x9308, 0x9309, 0x930A, 0x930B}));
}

TEST_F(VideoMemoryWarningTest, SmallestSizeShowsTheWarning) {
  OpenSetup();
  HoldSize(0);
  // Change returns one status for each callback run, here a single success.
  EXPECT_EQ(Questions.Change(0x930A), std::vector<EFI_STATUS>{EFI_SUCCESS});
  ASSERT_EQ(Popups.Popups().size(), 1u);
  const sim::PopupRecord &Popup = Popups.Popups()[0];
  EXPECT_EQ(Popup.Title, u"Video Memory Size Warning");
  EXPECT_EQ(Popup.Lines, (std::vector<std::u16string>{u"Video Memory Size > 32MB is required for a 4K display.", u""}));
  EXPECT_EQ(Popup.Buttons, std::vector<std::u16string>{u"OK"});
  EXPECT_EQ(Popup.Style, 3);
  EXPECT_EQ(Popup.ButtonCount, 1);
  EXPECT_EQ(Popup.Options, 0);
  EXPECT_FALSE(Popup.ReservedGiven);
  ASSERT_EQ(Routing.Responses().size(), 1u);
  // The value is written as one number with the last byte first, so byte 0 ends up in the final
  // two digits. Thirteen bytes give WIDTH=000d and 26 digits: twelve times 11, then 00.
  EXPECT_EQ(Routing.Responses()[0], u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=0000&WIDTH=000d"
                                    u"&VALUE=11111111111111111111111100");
}

struct SizeCase {
  const char *Name;
  UINT8 Byte0;
  UINT16 Question;
  size_t Popups;
};

class VideoMemorySizeTest : public VideoMemoryWarningTest, public ::testing::WithParamInterface<SizeCase> {};

// The number of pop-ups decides the case; the loop only makes sure that no callback that ran
// returned an error.
TEST_P(VideoMemorySizeTest, OnlyTheSmallestSizeOnAWatchedQuestionWarns) {
  const SizeCase &Case = GetParam();
  OpenSetup();
  HoldSize(Case.Byte0);
  for (EFI_STATUS Status : Questions.Change(Case.Question)) {
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  EXPECT_EQ(Popups.Popups().size(), Case.Popups);
}

// 0x9306 and 0x930C lie directly outside the watched range 0x9307 to 0x930B, and byte values 1 and
// 0xFF show that only 0 warns.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VideoMemorySizeTest,
    ::testing::Values(SizeCase{.Name = "Smallest9307", .Byte0 = 0, .Question = 0x9307, .Popups = 1},
                      SizeCase{.Name = "Smallest930B", .Byte0 = 0, .Question = 0x930B, .Popups = 1},
                      SizeCase{.Name = "Larger", .Byte0 = 1, .Question = 0x930A, .Popups = 0},
                      SizeCase{.Name = "Largest", .Byte0 = 0xFF, .Question = 0x9308, .Popups = 0},
                      SizeCase{.Name = "QuestionBefore", .Byte0 = 0, .Question = 0x9306, .Popups = 0},
                      SizeCase{.Name = "QuestionAfter", .Byte0 = 0, .Question = 0x930C, .Popups = 0}),
    CaseName);

// A status from the pop-up service reaches the caller unchanged, unlike a storage that cannot be
// read, which ends in success.
TEST_F(VideoMemoryWarningTest, PopupStatusIsTheCallbacksStatus) {
  OpenSetup();
  HoldSize(0);
  Popups.SetStatus(EFI_ABORTED);
  EXPECT_EQ(Questions.Change(0x9309), std::vector<EFI_STATUS>{EFI_ABORTED});
}

TEST_F(VideoMemoryWarningTest, NoPopupServiceReturnsItsLookupError) {
  // Uninstalling needs the handle that carries the protocol and the same interface pointer that
  // was installed.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Sim.Boot().Protocols.HandlesWith(POPUP_MESSAGE_PROTOCOL_GUID).at(0),
                                            &POPUP_MESSAGE_PROTOCOL_GUID, &Popups.Protocol),
            EFI_SUCCESS);
  OpenSetup();
  HoldSize(0);
  EXPECT_EQ(Questions.Change(0x9309), std::vector<EFI_STATUS>{EFI_NOT_FOUND});
}

// A way for the storage read to fail. HoldSize is not called in this test, so the browser holds
// only what Results gives it.
struct QuietCase {
  const char *Name;
  EFI_STATUS BrowserFailure; // EFI_SUCCESS: the browser answers
  std::u16string Results;    // empty: the storage is not held
};

class QuietFailureTest : public VideoMemoryWarningTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietFailureTest, UnreadableStorageShowsNothingAndSucceeds) {
  const QuietCase &Case = GetParam();
  OpenSetup();
  // EFI_SUCCESS leaves the browser answering, so the failure then has to come from the results.
  Browser.FailCallbacks(Case.BrowserFailure);
  if (!Case.Results.empty()) {
    Browser.SetResults(KX_VARIABLE_GUID, u"UmaVideoMemory", Case.Results);
  }
  EXPECT_EQ(Questions.Change(0x930A), std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_TRUE(Popups.Popups().empty());
}

// In the last case offset 0x20 is 32, past the 13-byte block. Its value 00 would mean the smallest
// size if it landed in byte 0, so a pop-up would reveal a misplaced write.
INSTANTIATE_TEST_SUITE_P(
    Failures, QuietFailureTest,
    ::testing::Values(QuietCase{.Name = "StorageNotHeld", .BrowserFailure = EFI_SUCCESS, .Results = u""},
                      QuietCase{.Name = "BrowserFails", .BrowserFailure = EFI_DEVICE_ERROR, .Results = u"x"},
                      QuietCase{.Name = "ResultsRejected", .BrowserFailure = EFI_SUCCESS, .Results = u"OFFSET=zz"},
                      QuietCase{.Name = "ResultsBeyondTheBlock",
                                .BrowserFailure = EFI_SUCCESS,
                                .Results = u"OFFSET=0020&WIDTH=0001&VALUE=00"}),
    CaseName);

// A browser whose results end without a terminator: the text is still read only within the buffer.
TEST_F(VideoMemoryWarningTest, ResultsWithoutTerminatorAreReadInsideTheBuffer) {
  // The results are otherwise those of the smallest size, so one pop-up proves that the text was
  // still parsed to its end.
  OpenSetup();
  HoldSize(0);
  Browser.OmitTerminator(true);
  EXPECT_EQ(Questions.Change(0x930A), std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(Popups.Popups().size(), 1u);
}

TEST_F(VideoMemoryWarningTest, WithoutFormBrowserNothingIsShown) {
  ASSERT_EQ(gBS->UninstallProtocolInterface(Sim.Boot().Protocols.HandlesWith(EFI_FORM_BROWSER2_PROTOCOL_GUID).at(0),
                                            &EFI_FORM_BROWSER2_PROTOCOL_GUID, &Browser.Service),
            EFI_SUCCESS);
  OpenSetup();
  HoldSize(0);
  // A missing browser counts as success, while a missing pop-up service returns EFI_NOT_FOUND.
  EXPECT_EQ(Questions.Change(0x930A), std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_TRUE(Popups.Popups().empty());
}

TEST_F(VideoMemoryWarningTest, SetupReadyTwiceRegistersTwice) {
  OpenSetup();
  InstallTrigger(SETUP_CALLBACK_READY_GUID);
  // Registrations add up: two triggers times five questions. One change then runs both callbacks,
  // and each shows its own pop-up.
  EXPECT_EQ(Questions.Registrations().size(), 10u);
  HoldSize(0);
  EXPECT_EQ(Questions.Change(0x9308).size(), 2u);
  EXPECT_EQ(Popups.Popups().size(), 2u);
}

TEST_F(VideoMemoryWarningTest, TextsFollowPlatformLang) {
  // The language is set before the driver starts; the button text stays the same in French.
  PutPlatformLang("fr-FR");
  OpenSetup();
  HoldSize(0);
  (void)Questions.Change(0x930A);
  ASSERT_EQ(Popups.Popups().size(), 1u);
  EXPECT_EQ(Popups.Popups()[0].Title, u"Avertissement sur la taille de la mémoire vidéo");
  EXPECT_EQ(Popups.Popups()[0].Lines.at(0), u"Une mémoire vidéo supérieure à 32MB est requise pour un écran 4K.");
  EXPECT_EQ(Popups.Popups()[0].Buttons, std::vector<std::u16string>{u"OK"});
}

// Whatever allocation fails, the check frees what it took and shows at most one pop-up.
TEST_F(VideoMemoryWarningTest, EveryAllocationFailureIsCleanedUp) {
  OpenSetup();
  HoldSize(0);
  // Taken after the setup is open and the storage filled, so what those steps allocated is part of
  // the baseline.
  const size_t Before = Sim.Memory.Outstanding().size();
  // Each pass lets a later allocation fail: the first, then the second, up to the twelfth. The
  // callback's status is ignored because it may differ with the point of failure.
  for (unsigned long Nth = 1; Nth <= 12; Nth++) {
    Sim.Memory.FailAllocation(Nth);
    (void)Questions.Change(0x930A);
    // Disarmed before the count, since a callback with fewer than Nth allocations would leave the
    // failure waiting for a later one.
    Sim.Memory.FailAllocation(0);
    EXPECT_EQ(Sim.Memory.Outstanding().size(), Before) << "allocation " << Nth << "\n"
                                                       << Sim.Memory.DescribeOutstanding();
  }
  // Counts the pop-ups of all twelve passes together, so at least one pass must have got as far as
  // the warning.
  EXPECT_GE(Popups.Popups().size(), 1u) << "late failures still show the warning";
}

} // namespace
