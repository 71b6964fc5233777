// The driver's own ReadyToBoot triggers: a recovery asked for by an application or an
// administrator (with the retry screen when the last one failed) and a request still pending from
// an earlier boot. Each trigger runs at most once a boot.
#include <gtest/gtest.h>

#include "RecoveryDriverTest.h"
#include "RecoveryRunDouble.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "recovery/core/ReadyToBootTriggers.h"
#include "recovery/core/RecoveryState.h"

namespace {

using sim::DialogAnswer;

class ReadyToBootTest : public RecoveryDriverTest {
protected:
  // Stores the status as four bytes, lowest first: 0x0000000F becomes 0F 00 00 00.
  void PutLastStatus(UINT32 Status) {
    PutVariable(u"OsRecoveryStatus", OS_RECOVERY_VARIABLE_GUID,
                {static_cast<UINT8>(Status), static_cast<UINT8>(Status >> 8), static_cast<UINT8>(Status >> 16),
                 static_cast<UINT8>(Status >> 24)});
  }
  // Signals the event group the driver's triggers listen on, so StartDriver must have run first,
  // with the variables already in place.
  void ReadyToBoot() { Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }
};

TEST_F(ReadyToBootTest, ARequestedRecoveryRunsOnceWithTheDriversRequestData) {
  PutKxVex({1, 1, 0, 0});
  PutRecoveryNeeded();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ReadyToBoot();
  // The second signal must add no run; the comparison with a single trigger below would fail if it
  // did.
  ReadyToBoot();
  ASSERT_EQ(RunTriggers(), std::vector<UINT32>{TriggerApplication});
  EXPECT_EQ(gRecoveryRuns[0].Mode, ModeAll);
  EXPECT_EQ(gRecoveryRuns[0].RequestData, std::vector<UINT8>(32, 0)) << "nothing fetched: all zero, not null";
  // No last status was stored, so the request runs straight away without the retry screen.
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(ReadyToBootTest, AnEmbeddedDeviceUpdateRequestAloneRunsAnApplicationRecovery) {
  PutKxVex({1, 0, 0, 0});
  // OsRecoveryNeeded is left out and the stored byte is 0, yet a run is expected: this variable is
  // enough by itself, even holding zero.
  PutVariable(u"OsRecoveryUpdateAed", OS_RECOVERY_VARIABLE_GUID, {0});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ReadyToBoot();
  EXPECT_EQ(RunTriggers(), std::vector<UINT32>{TriggerApplication});
}

TEST_F(ReadyToBootTest, NoRequestNoRecovery) {
  PutKxVex({1, 1, 1, 1});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ReadyToBoot();
  EXPECT_TRUE(gRecoveryRuns.empty());
  EXPECT_TRUE(Records.empty());
}

TEST_F(ReadyToBootTest, APendingTriggerRunsOnceWithItsKind) {
  PutKxVex({1, 0, 0, 0});
  // The stored byte is the trigger kind itself, and the run must receive it unchanged.
  PutPendingTrigger({TriggerBulwark});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ReadyToBoot();
  ReadyToBoot();
  ASSERT_EQ(RunTriggers(), std::vector<UINT32>{TriggerBulwark});
  EXPECT_EQ(gRecoveryRuns[0].Mode, ModeAll) << "no network: no menu for KX Bulwark";
}

// Lowering the TPL for the first trigger's run lets the second, queued at TPL_CALLBACK, run first.
TEST_F(ReadyToBootTest, BothTriggersMayFireInOneBoot) {
  PutKxVex({1, 0, 0, 0});
  PutRecoveryNeeded();
  PutPendingTrigger({TriggerBootFailure});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ReadyToBoot();
  EXPECT_EQ(RunTriggers(), (std::vector<UINT32>{TriggerBootFailure, TriggerApplication}));
  // Event notifications run at a raised TPL, so each run, the nested one included, must first have
  // been brought down to TPL_APPLICATION.
  for (const RecoveryRunCall &Run : gRecoveryRuns) {
    EXPECT_EQ(Run.Tpl, TPL_APPLICATION);
  }
}

// The recovery run closes whatever trigger is still armed before it hands over, so a ReadyToBoot
// signalled then starts nothing.
TEST_F(ReadyToBootTest, ClosedTriggersStartNothing) {
  PutKxVex({1, 0, 0, 0});
  // Both requests are present, as in the test above where both run, so an empty run list can only
  // come from closing the triggers.
  PutRecoveryNeeded();
  PutPendingTrigger({TriggerBootFailure});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  CloseReadyToBootTriggers();
  // Closing also clears the event pointers, which is how the second call below can tell that there
  // is nothing left to close.
  EXPECT_EQ(ApplicationTriggerEvent, nullptr);
  EXPECT_EQ(PendingTriggerEvent, nullptr);
  ReadyToBoot();
  EXPECT_TRUE(gRecoveryRuns.empty());
  CloseReadyToBootTriggers(); // nothing left to close, and nothing closed twice
}

struct PendingCase {
  const char *Name;
  // Lets GoogleTest print a case by its name instead of dumping its bytes. As a friend it leaves
  // the struct an aggregate, so the brace lists below still work.
  friend void PrintTo(const PendingCase &Case, std::ostream *Out) { *Out << Case.Name; }
  std::vector<UINT8> Bytes;
};

class InvalidPendingTriggerTest : public ReadyToBootTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(InvalidPendingTriggerTest, IsNoPendingTrigger) {
  // The same setup runs a recovery when the pending byte is a valid kind, so only the bytes of the
  // case can prevent it here.
  PutKxVex({1, 0, 0, 0});
  PutPendingTrigger(GetParam().Bytes);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ReadyToBoot();
  EXPECT_TRUE(gRecoveryRuns.empty());
}

// One value of the wrong length and two single bytes that are no trigger kind. CaseName turns Name
// into part of the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Values, InvalidPendingTriggerTest,
                         ::testing::Values(PendingCase{"TwoBytes", {2, 0}}, PendingCase{"Zero", {0}},
                                           PendingCase{"Five", {5}}),
                         CaseName);

// A requested recovery whose last status is not zero, which brings up the retry screen before any
// run. The variables and the cancel service are in place before the driver starts, and each test
// queues its dialog answers before it signals ReadyToBoot.
class AdministratorRetryTest : public ReadyToBootTest {
protected:
  void SetUp() override {
    ReadyToBootTest::SetUp();
    PutKxVex({1, 1, 0, 0});
    PutRecoveryNeeded();
    PutLastStatus(0x0000000F);
    ASSERT_EQ(Services.Install(RECOVERY_CANCEL_PROTOCOL_GUID), EFI_SUCCESS);
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  }
};

TEST_F(AdministratorRetryTest, TheScreenNamesTheFailureAndRetriesWhenTheCountdownRunsOut) {
  // A timeout carries no choice, and the driver must treat it like the default option, the new
  // attempt.
  Dialogs.Answer(DialogAnswer{EFI_TIMEOUT, {}});
  ReadyToBoot();
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const sim::DialogScreen &Retry = Dialogs.Screens()[0];
  EXPECT_EQ(Retry.Title, u"KX Tidemark Failed");
  // The stored status 0xF is shown padded to eight hex digits, under the general text for a code
  // without its own message.
  EXPECT_EQ(Retry.LineTexts(),
            (std::vector<std::u16string>{
                u"Your administrator started the KX Tidemark process on this system, but it failed for the following "
                u"reason:",
                u"", u"Unknown error", u"Error 0x0000000f", u"",
                u"The system will retry KX Tidemark automatically in 30 seconds unless you choose to cancel recovery.",
                u""}));
  // The second member is the value a choice returns: the other tests answer 0 to try again and 1
  // to cancel.
  EXPECT_EQ(Retry.Options, (std::vector<sim::ScreenOption>{{u"Attempt recovery again", 0}, {u"Cancel recovery", 1}}));
  EXPECT_EQ(Retry.DefaultIndex, 0u);
  EXPECT_TRUE(Retry.TimerEnabled);
  EXPECT_EQ(Retry.TimeoutSeconds, 30u);
  EXPECT_EQ(RunTriggers(), std::vector<UINT32>{TriggerApplication});
}

TEST_F(AdministratorRetryTest, EscShowsTheScreenAgainWithoutTheCountdownBetweenOnePairOfNotifications) {
  // Two aborted screens and then a choice make three screens in all, and only the last answer
  // starts the run.
  Dialogs.Answer(DialogAnswer{EFI_ABORTED, {}});
  Dialogs.Answer(DialogAnswer{EFI_ABORTED, {}});
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 0});
  ReadyToBoot();
  ASSERT_EQ(Dialogs.Screens().size(), 3u);
  EXPECT_TRUE(Dialogs.Screens()[0].TimerEnabled);
  // Once Esc has been pressed the countdown stays off for every later screen, so the system waits
  // for a choice; text and options must not change.
  for (size_t Index = 1; Index < 3; Index++) {
    const sim::DialogScreen &Again = Dialogs.Screens()[Index];
    EXPECT_FALSE(Again.TimerEnabled);
    EXPECT_EQ(Again.TimeoutSeconds, 0u);
    EXPECT_EQ(Again.LineTexts(), Dialogs.Screens()[0].LineTexts());
    EXPECT_EQ(Again.Options, Dialogs.Screens()[0].Options);
  }
  // Two notifications for three screens: the pair encloses the whole loop, not each screen.
  ASSERT_EQ(Dialogs.Notifications().size(), 2u);
  EXPECT_EQ(Dialogs.Notifications()[0].Member, "BeforeDialog");
  EXPECT_EQ(Dialogs.Notifications()[1].Member, "AfterDialog");
  EXPECT_LT(Sim.Log.Find("Dialog", "BeforeDialog"), Sim.Log.Find("Dialog", "ShowChoiceBox"));
  EXPECT_EQ(RunTriggers(), std::vector<UINT32>{TriggerApplication});
}

TEST_F(AdministratorRetryTest, CancelRecoveryCancelsTellsTheFirmwareAndWarmResets) {
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 1});
  // The cancel path ends in a reset, so ReadyToBoot has to run inside RunUntilReset, which hands
  // back the reset for checking.
  auto Reset = Sim.RunUntilReset([this] { ReadyToBoot(); });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetWarm);
  EXPECT_EQ(Services.Cancels, 1);
  EXPECT_EQ(CodesSent(), std::vector<UINT8>{FIRMWARE_RECOVERY_CANCELLED});
  // The firmware is told which trigger was cancelled, here the application request that brought up
  // the screen.
  EXPECT_EQ(Records[0].Record.TriggerKind, TriggerApplication);
  EXPECT_TRUE(gRecoveryRuns.empty());
}

TEST_F(AdministratorRetryTest, AFailedScreenDoesNothing) {
  // Unlike a timeout or Esc, any such error neither retries nor shows the screen again, and it
  // must not count as a cancel either.
  Dialogs.Answer(DialogAnswer{EFI_DEVICE_ERROR, {}});
  ReadyToBoot();
  EXPECT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_TRUE(gRecoveryRuns.empty());
  EXPECT_EQ(Services.Cancels, 0);
  EXPECT_TRUE(Records.empty());
}

TEST_F(AdministratorRetryTest, WithoutAChoiceToReturnTheScreenIsNotShown) {
  // The null pointer is refused before anything is shown, so no user is asked a question whose
  // answer would be lost.
  EXPECT_EQ(ShowAdministratorRetry(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

} // namespace
