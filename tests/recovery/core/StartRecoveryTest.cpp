// StartRecovery as other components call it through OS_RECOVERY_PROTOCOL: which trigger kinds and
// policies lead to a recovery run, with which source mode and request data, at which TPL, and
// what the user is asked and told on the way.
#include <gtest/gtest.h>

#include <optional>

#include "RecoveryDriverTest.h"
#include "RecoveryRunDouble.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "recovery/common/RecoveryResultCodes.h"

namespace {

using sim::DialogAnswer;

// Calls StartRecovery on a simulated machine and reads back what the call left behind: dialogs
// shown, codes sent to the firmware, runs recorded in gRecoveryRuns, and resets. A test first
// writes the policy variables and queues dialog answers in the order the screens will ask for
// them, then makes the call. Three parameterised suites take their cases from tables, for the
// policy, the source menu and the failure screen; plain tests cover the remaining rules. SetUp
// starts the driver before the test body, so a protocol that a test installs itself must be found
// by a driver that is already running.
class StartRecoveryTest : public RecoveryDriverTest {
protected:
  void SetUp() override {
    RecoveryDriverTest::SetUp();
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // Protocol pointer that was not set.
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    Protocol = RecoveryProtocol();
  }
  // Reduces the recorded screens to the names of the dialog calls, in order, so one comparison
  // checks how many dialogs appeared and which. An empty list means the user was asked nothing.
  std::vector<std::string> Members() const {
    std::vector<std::string> Names;
    for (const sim::DialogScreen &Screen : Dialogs.Screens()) {
      Names.push_back(Screen.Member);
    }
    return Names;
  }
  OS_RECOVERY_PROTOCOL *Protocol = nullptr;
};

// One row of the policy table: the trigger and stored variables going in, then what must come out.
// Fields a row leaves out keep their empty defaults, so a row without RunMode expects no run at
// all.
struct PolicyCase {
  const char *Name;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case name in failure
  // messages, where it would otherwise dump the raw bytes of the struct.
  friend void PrintTo(const PolicyCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT32 Trigger;
  std::vector<UINT8> KxVex; // empty: absent
  // Without a value the pending-trigger variable is not written.
  std::optional<UINT8> Pending;
  // Rows that expect no prompt set this to EFI_ABORTED, so a prompt shown by mistake would stop
  // the recovery instead of passing unnoticed.
  EFI_STATUS ConfirmAnswer;
  EFI_STATUS Expected;
  bool Confirmation;
  // Separate from RunMode because the two can differ: the UnknownTrigger row expects the firmware
  // to be told and still no run.
  bool Notified;
  std::optional<UINT32> RunMode;
};

class StartRecoveryPolicyTest : public StartRecoveryTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(StartRecoveryPolicyTest, TheTriggerAndPolicyDecideWhatRuns) {
  const PolicyCase &Case = GetParam();
  // Absent and switched off are different inputs: with no variable the call returns EFI_NOT_FOUND,
  // while a record whose first byte is 0 gives EFI_SUCCESS and no run.
  if (!Case.KxVex.empty()) {
    PutKxVex(Case.KxVex);
  }
  if (Case.Pending) {
    PutPendingTrigger({*Case.Pending});
  }
  // Queued for every row, also where no prompt is expected; the check on Members() below then
  // tells whether the prompt appeared.
  Dialogs.Answer(DialogAnswer{Case.ConfirmAnswer, std::nullopt});
  // The remaining 30 bytes are zero. The whole 32 bytes are compared with what the run received,
  // so a shortened copy would show.
  const UINT8 Request[32] = {0x5A, 0x01};

  EXPECT_EQ(Protocol->StartRecovery(Case.Trigger, Request), Case.Expected);
  EXPECT_EQ(Members(), Case.Confirmation ? std::vector<std::string>{"ConfirmWithCode"} : std::vector<std::string>{});
  EXPECT_EQ(CodesSent(), Case.Notified ? std::vector<UINT8>{FIRMWARE_RECOVERY_REQUESTED} : std::vector<UINT8>{});
  if (Case.Notified) {
    EXPECT_EQ(Records[0].Record.TriggerKind, static_cast<UINT8>(Case.Trigger));
    EXPECT_EQ(Records[0].Record.RecoveryRequestData[0], 0x5A) << "the caller's request data";
  }
  // This has to be an ASSERT: the lines below index element 0, which does not exist when no run
  // was recorded.
  ASSERT_EQ(gRecoveryRuns.size(), Case.RunMode ? 1u : 0u);
  if (Case.RunMode) {
    EXPECT_EQ(gRecoveryRuns[0].Trigger, Case.Trigger);
    EXPECT_EQ(gRecoveryRuns[0].Mode, *Case.RunMode);
    EXPECT_EQ(gRecoveryRuns[0].RequestData, std::vector<UINT8>(Request, Request + 32));
  }
  // No row may restart the machine, a declined prompt included. That differs from a cancelled
  // source menu, which ends in a warm reset.
  EXPECT_TRUE(Sim.Variables.Resets().empty());
}

// The boot-failure prompt needs both the third and the fourth KxVex byte: {1, 1, 1, 1} asks, while
// {1, 1, 1, 0} and {1, 1, 0, 1} run at once. A pending trigger of 2 replaces the prompt, but a
// pending 5 does not count and the user is still asked. A mistyped code, EFI_SECURITY_VIOLATION
// from the dialog, reaches the caller as EFI_ABORTED, the same as a decline.
INSTANTIATE_TEST_SUITE_P(
    Triggers, StartRecoveryPolicyTest,
    ::testing::Values(PolicyCase{.Name = "BootFailureConfirmed",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 1, 1},
                                 .ConfirmAnswer = EFI_SUCCESS,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = true,
                                 .Notified = true,
                                 .RunMode = ModeAll},
                      PolicyCase{.Name = "BootFailureDeclined",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 1, 1},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_ABORTED,
                                 .Confirmation = true,
                                 .Notified = false},
                      PolicyCase{.Name = "BootFailureMistyped",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 1, 1},
                                 .ConfirmAnswer = EFI_SECURITY_VIOLATION,
                                 .Expected = EFI_ABORTED,
                                 .Confirmation = true,
                                 .Notified = false},
                      PolicyCase{.Name = "BootFailurePendingSkipsThePrompt",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 1, 1},
                                 .Pending = 2,
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = false,
                                 .Notified = true,
                                 .RunMode = ModeAll},
                      PolicyCase{.Name = "BootFailureInvalidPendingStillPrompts",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 1, 1},
                                 .Pending = 5,
                                 .ConfirmAnswer = EFI_SUCCESS,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = true,
                                 .Notified = true,
                                 .RunMode = ModeAll},
                      PolicyCase{.Name = "BootFailureWithoutPrompt",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 1, 0},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = false,
                                 .Notified = true,
                                 .RunMode = ModeAll},
                      PolicyCase{.Name = "BootFailurePromptWithoutRecoveryByte",
                                 .Trigger = 2,
                                 .KxVex = {1, 1, 0, 1},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = false,
                                 .Notified = true,
                                 .RunMode = ModeAll},
                      PolicyCase{.Name = "Application",
                                 .Trigger = 3,
                                 .KxVex = {1, 0, 0, 0},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = false,
                                 .Notified = true,
                                 .RunMode = ModeAll},
                      PolicyCase{.Name = "UnknownTrigger",
                                 .Trigger = 7,
                                 .KxVex = {1, 1, 1, 1},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_ABORTED,
                                 .Confirmation = false,
                                 .Notified = true},
                      PolicyCase{.Name = "RecoveryDisabled",
                                 .Trigger = 3,
                                 .KxVex = {0, 1, 1, 1},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = false,
                                 .Notified = false},
                      PolicyCase{.Name = "KxVexAbsent",
                                 .Trigger = 3,
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_NOT_FOUND,
                                 .Confirmation = false,
                                 .Notified = false},
                      // A record too short for the boot-failure bytes reads them as off: no prompt.
                      PolicyCase{.Name = "ShortKxVex",
                                 .Trigger = 2,
                                 .KxVex = {1},
                                 .ConfirmAnswer = EFI_ABORTED,
                                 .Expected = EFI_SUCCESS,
                                 .Confirmation = false,
                                 .Notified = true,
                                 .RunMode = ModeAll}),
    CaseName);

// One row of the menu table. Options and DefaultIndex describe the menu that must be shown, and
// RunMode is what the answer must be turned into.
struct MenuCase {
  const char *Name;
  friend void PrintTo(const MenuCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT32 Trigger;
  // Goes into the second KxVex byte and decides whether the network source is offered.
  UINT8 NetworkAllowed;
  std::optional<DialogAnswer> Answer; // none: no menu is shown
  std::vector<std::u16string> Options;
  // In the rows that show a menu this is the last option: Cancel for trigger 1, the local drive
  // for trigger 4, which has no Cancel.
  UINT16 DefaultIndex;
  std::optional<UINT32> RunMode; // none: the user cancelled
};

class SourceMenuTest : public StartRecoveryTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(SourceMenuTest, TheMenuGivesTheSourceModeOrCancels) {
  const MenuCase &Case = GetParam();
  // The last two bytes stay 0, so the boot-failure policy is off and the source menu is the only
  // dialog these rows deal with.
  PutKxVex({1, Case.NetworkAllowed, 0, 0});
  if (Case.Answer) {
    Dialogs.Answer(*Case.Answer);
  }
  // A cancelled menu ends in ResetSystem, which does not return to its caller, so RunUntilReset is
  // needed to get control back. The EFI_SUCCESS check inside the lambda therefore matters only for
  // rows that lead to a run.
  auto Reset = Sim.RunUntilReset([&] { EXPECT_EQ(Protocol->StartRecovery(Case.Trigger, nullptr), EFI_SUCCESS); });

  if (Case.Answer) {
    ASSERT_EQ(Dialogs.Screens().size(), 1u);
    const sim::DialogScreen &Menu = Dialogs.Screens()[0];
    EXPECT_EQ(Menu.Title, u"KX Tidemark");
    EXPECT_EQ(Menu.LineTexts(), (std::vector<std::u16string>{u"You have asked to restore your operating system.",
                                                             u"Please make a selection:"}));
    std::vector<std::u16string> Shown;
    for (const sim::ScreenOption &Option : Menu.Options) {
      Shown.push_back(Option.Text);
    }
    EXPECT_EQ(Shown, Case.Options);
    EXPECT_EQ(Menu.DefaultIndex, Case.DefaultIndex);
    // The selection goes in as 2 for the two-option menus as well, although their answers are only
    // 0 and 1.
    EXPECT_EQ(Menu.SelectionIn, 2u);
    // With the timer off the menu waits for the user, unlike the failure screen, which runs for
    // 120 seconds.
    EXPECT_FALSE(Menu.TimerEnabled);
    EXPECT_EQ(Menu.TimeoutSeconds, 0u);
    // One notification before and one after the menu, in that order. The ASSERT guards the two
    // index accesses that follow.
    ASSERT_EQ(Dialogs.Notifications().size(), 2u);
    EXPECT_EQ(Dialogs.Notifications()[0].Member, "BeforeDialog");
    EXPECT_EQ(Dialogs.Notifications()[1].Member, "AfterDialog");
  } else {
    EXPECT_TRUE(Dialogs.Screens().empty());
  }
  // The firmware hears of the request before the user picks a source.
  EXPECT_EQ(CodesSent(), std::vector<UINT8>{FIRMWARE_RECOVERY_REQUESTED});
  if (Case.RunMode) {
    EXPECT_FALSE(Reset.has_value());
    ASSERT_EQ(gRecoveryRuns.size(), 1u);
    EXPECT_EQ(gRecoveryRuns[0].Mode, *Case.RunMode);
    EXPECT_FALSE(gRecoveryRuns[0].RequestData.has_value()) << "a null request stays null";
  } else {
    // Reset is dereferenced on the next line, so a missing reset must end the test here.
    ASSERT_TRUE(Reset.has_value());
    EXPECT_EQ(Reset->Type, EfiResetWarm);
    EXPECT_TRUE(gRecoveryRuns.empty());
  }
}

// The position of an option is its answer number, and it shifts with the menu: the local drive is
// 1 in the two lists that start with the network and 0 in LocalCancel. The source mode must
// therefore be worked out from the menu shown, not from the bare number.
const std::vector<std::u16string> NetworkLocalCancel{u"Restore from network", u"Restore from local drive", u"Cancel"};
const std::vector<std::u16string> NetworkLocal{u"Restore from network", u"Restore from local drive"};
const std::vector<std::u16string> LocalCancel{u"Restore from local drive", u"Cancel"};

// For trigger 1, choosing Cancel, pressing ESC and a failing dialog all end the same way, in a
// warm reset without a run. Answer 1 shows why the list matters: it means ModeLocal when the
// network is offered, but Cancel when NetworkAllowed is 0. Trigger 4 without network has one
// source left to offer, so no menu appears and the run gets ModeAll.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceMenuTest,
    ::testing::Values(
        MenuCase{.Name = "UserPicksNetwork",
                 .Trigger = 1,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_SUCCESS, 0},
                 .Options = NetworkLocalCancel,
                 .DefaultIndex = 2,
                 .RunMode = ModeNetwork},
        MenuCase{.Name = "UserPicksLocal",
                 .Trigger = 1,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_SUCCESS, 1},
                 .Options = NetworkLocalCancel,
                 .DefaultIndex = 2,
                 .RunMode = ModeLocal},
        MenuCase{.Name = "UserPicksCancel",
                 .Trigger = 1,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_SUCCESS, 2},
                 .Options = NetworkLocalCancel,
                 .DefaultIndex = 2},
        MenuCase{.Name = "UserPressesEsc",
                 .Trigger = 1,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_ABORTED, {}},
                 .Options = NetworkLocalCancel,
                 .DefaultIndex = 2},
        MenuCase{.Name = "UserMenuFails",
                 .Trigger = 1,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_DEVICE_ERROR, {}},
                 .Options = NetworkLocalCancel,
                 .DefaultIndex = 2},
        MenuCase{.Name = "LocalOnlyUserPicksLocal",
                 .Trigger = 1,
                 .NetworkAllowed = 0,
                 .Answer = DialogAnswer{EFI_SUCCESS, 0},
                 .Options = LocalCancel,
                 .DefaultIndex = 1,
                 .RunMode = ModeLocal},
        MenuCase{.Name = "LocalOnlyUserPicksCancel",
                 .Trigger = 1,
                 .NetworkAllowed = 0,
                 .Answer = DialogAnswer{EFI_SUCCESS, 1},
                 .Options = LocalCancel,
                 .DefaultIndex = 1},
        MenuCase{.Name = "LocalOnlyUserPressesEsc",
                 .Trigger = 1,
                 .NetworkAllowed = 0,
                 .Answer = DialogAnswer{EFI_ABORTED, {}},
                 .Options = LocalCancel,
                 .DefaultIndex = 1},
        MenuCase{.Name = "BulwarkPicksNetwork",
                 .Trigger = 4,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_SUCCESS, 0},
                 .Options = NetworkLocal,
                 .DefaultIndex = 1,
                 .RunMode = ModeNetwork},
        MenuCase{.Name = "BulwarkPicksLocal",
                 .Trigger = 4,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_SUCCESS, 1},
                 .Options = NetworkLocal,
                 .DefaultIndex = 1,
                 .RunMode = ModeLocal},
        // A KX Bulwark request is never cancelled here: ESC runs it with all sources.
        MenuCase{.Name = "BulwarkPressesEsc",
                 .Trigger = 4,
                 .NetworkAllowed = 1,
                 .Answer = DialogAnswer{EFI_ABORTED, {}},
                 .Options = NetworkLocal,
                 .DefaultIndex = 1,
                 .RunMode = ModeAll},
        MenuCase{
            .Name = "BulwarkWithoutNetwork", .Trigger = 4, .NetworkAllowed = 0, .DefaultIndex = 0, .RunMode = ModeAll}),
    CaseName);

TEST_F(StartRecoveryTest, TheConfirmationWordingFollowsLegacySupport) {
  // All four bytes are on because the confirmation appears only when both boot-failure bytes are
  // set.
  PutKxVex({1, 1, 1, 1});
  Dialogs.Answer(DialogAnswer{EFI_ABORTED, {}});
  // KX_SecurityOptions has not been written by this test yet, so this first call covers the
  // wording used without it.
  EXPECT_EQ(Protocol->StartRecovery(TriggerBootFailure, nullptr), EFI_ABORTED);
  std::vector<UINT8> Security(8, 0);
  // Byte 7 of the eight is the one that switches the wording; the others stay 0 so that nothing
  // else can explain the change.
  Security[7] = 1;
  PutVariable(u"KX_SecurityOptions", KX_VARIABLE_GUID, Security);
  // The first call used up its answer, so the second prompt needs one of its own.
  Dialogs.Answer(DialogAnswer{EFI_ABORTED, {}});
  EXPECT_EQ(Protocol->StartRecovery(TriggerBootFailure, nullptr), EFI_ABORTED);

  // Screens() collects over both calls: index 0 is the prompt from before the variable was
  // written, index 1 the one from after.
  ASSERT_EQ(Dialogs.Screens().size(), 2u);
  for (const sim::DialogScreen &Prompt : Dialogs.Screens()) {
    EXPECT_EQ(Prompt.Member, "ConfirmWithCode");
    EXPECT_EQ(Prompt.Title, u"KX Tidemark");
    EXPECT_EQ(Prompt.Prompt, u"To reinstall the operating system, enter the 4-digit code shown below.  Press the ESC "
                             u"key to cancel.");
    // Must agree with the "4-digit" in the prompt text above; changing one means changing the
    // other.
    EXPECT_EQ(Prompt.CodeDigits, 4u);
  }
  // The spacer lines hold a single space, not an empty string as on the failure screen, and the
  // comparison is exact.
  EXPECT_EQ(Dialogs.Screens()[0].LineTexts(),
            (std::vector<std::u16string>{
                u"No operating system was found on this system.  Do you want to reinstall the operating system?", u" ",
                u"WARNING: This operation will destroy the existing content on the drive.", u" "}));
  EXPECT_EQ(Dialogs.Screens()[1].LineTexts(),
            (std::vector<std::u16string>{
                u"No UEFI operating system was found on this system.  If you were attempting to boot",
                u"from a legacy operating system, press the ESC key.", u" ",
                u"WARNING: Reinstalling the operating system will destroy the existing content on the drive."}));
  EXPECT_EQ(Dialogs.Notifications().size(), 4u) << "one pair around each prompt";
  EXPECT_TRUE(CodesSent().empty()) << "a declined recovery tells the firmware nothing";
}

TEST_F(StartRecoveryTest, AVetoRefusesEveryTrigger) {
  // Every policy byte is on, so the veto alone can account for the refusals.
  PutKxVex({1, 1, 1, 1});
  Services.Vetoed = TRUE;
  // Installed after SetUp has started the driver, so the veto must be picked up later than driver
  // start.
  ASSERT_EQ(Services.Install(POLICY_SWITCH_PROTOCOL_GUID), EFI_SUCCESS);
  for (UINT32 Trigger : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(Protocol->StartRecovery(Trigger, nullptr), EFI_INVALID_PARAMETER);
  }
  // The veto comes before the firmware notice as well as before the run; otherwise a code would
  // have been recorded.
  EXPECT_TRUE(CodesSent().empty());
  EXPECT_TRUE(gRecoveryRuns.empty());
}

TEST_F(StartRecoveryTest, FactoryModeHandsOnlyUserRequestsToTheLocalLauncher) {
  PutKxVex({1, 1, 1, 1});
  PutFactoryByte(1);
  const UINT8 Request[32] = {7};
  // The launcher is a separate protocol and is not installed yet, so a user request in factory
  // mode has nobody to go to.
  EXPECT_EQ(Protocol->StartRecovery(TriggerUser, Request), EFI_NOT_FOUND) << "no launcher";

  // A warning status differs from both EFI_SUCCESS and the earlier EFI_NOT_FOUND, so seeing it
  // returned proves that the launcher's own answer is passed on unchanged.
  Services.LocalAnswer = EFI_WARN_RESET_REQUIRED;
  // The same driver instance failed to find the launcher a moment ago and must find it now, so a
  // failed lookup must not be remembered.
  ASSERT_EQ(Services.Install(LOCAL_RECOVERY_PROTOCOL_GUID), EFI_SUCCESS);
  EXPECT_EQ(Protocol->StartRecovery(TriggerUser, Request), EFI_WARN_RESET_REQUIRED);
  ASSERT_EQ(Services.LocalStarts.size(), 1u);
  EXPECT_EQ(Services.LocalStarts[0].first, TriggerUser);
  EXPECT_EQ(Services.LocalStarts[0].second, std::vector<UINT8>(Request, Request + 32));
  // The launcher is present by now, so these refusals come from the trigger kind and not from a
  // missing protocol.
  for (UINT32 Trigger : {2u, 3u, 4u}) {
    EXPECT_EQ(Protocol->StartRecovery(Trigger, Request), EFI_INVALID_PARAMETER);
  }
  // Still the one start from the user request: the three refused triggers did not reach the
  // launcher.
  EXPECT_EQ(Services.LocalStarts.size(), 1u);
  EXPECT_TRUE(CodesSent().empty());
  EXPECT_TRUE(gRecoveryRuns.empty());
}

TEST_F(StartRecoveryTest, AFirmwareRefusalStopsTheRecovery) {
  PutKxVex({1, 1, 1, 1});
  // Makes the firmware refuse the notice that precedes a run. StartRecovery must return that
  // status as it is and must not enter the run.
  SmmAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(Protocol->StartRecovery(TriggerApplication, nullptr), EFI_ACCESS_DENIED);
  EXPECT_TRUE(gRecoveryRuns.empty());
}

TEST_F(StartRecoveryTest, TheRunIsEnteredAtApplicationLevelAndTheCallersTplComesBack) {
  PutKxVex({1, 1, 1, 1});
  // RaiseTPL returns the previous level, which is kept so that the test can put it back after the
  // call.
  EFI_TPL Caller = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Protocol->StartRecovery(TriggerApplication, nullptr), EFI_SUCCESS);
  // Read before RestoreTPL, because afterwards the level would no longer show what StartRecovery
  // left behind.
  EXPECT_EQ(Sim.Boot().Events.CurrentTpl(), TPL_CALLBACK);
  gBS->RestoreTPL(Caller);
  ASSERT_EQ(gRecoveryRuns.size(), 1u);
  // The level is recorded inside the run. It matters because UEFI services such as WaitForEvent
  // may be called only at TPL_APPLICATION.
  EXPECT_EQ(gRecoveryRuns[0].Tpl, TPL_APPLICATION);
}

struct FailureCase {
  const char *Name;
  friend void PrintTo(const FailureCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT32 Trigger;
  std::optional<std::u16string> Title; // none: no failure screen
};

class RecoveryFailedTest : public StartRecoveryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RecoveryFailedTest, AFailedRunIsShownExceptForApplicationRequests) {
  const FailureCase &Case = GetParam();
  PutKxVex({1, 0, 0, 0}); // no network: no menu for a user request
  // With the network off a user request still gets the menu with the local drive and Cancel. Its
  // answer has to be queued first, because the menu comes before the failure screen.
  if (Case.Trigger == TriggerUser) {
    Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 0}); // "Restore from local drive"
  }
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 0}); // "Continue"
  gRecoveryRunAnswer = RECOVERY_NO_VALID_MANIFEST;
  const size_t NotificationsBefore = Dialogs.Notifications().size();
  // The caller gets the run's own status even after the user has picked Continue on the failure
  // screen.
  EXPECT_EQ(Protocol->StartRecovery(Case.Trigger, nullptr), RECOVERY_NO_VALID_MANIFEST);
  if (!Case.Title) {
    EXPECT_TRUE(Dialogs.Screens().empty());
    return;
  }
  ASSERT_FALSE(Dialogs.Screens().empty());
  // The last screen is taken because a user request has already shown the source menu.
  const sim::DialogScreen &Failed = Dialogs.Screens().back();
  EXPECT_EQ(Failed.Title, *Case.Title);
  EXPECT_EQ(Failed.LineTexts(),
            (std::vector<std::u16string>{u"Could not successfully finish the operating system recovery process", u""}));
  EXPECT_EQ(Failed.Options, (std::vector<sim::ScreenOption>{{u"Continue", 0}, {u"ShutDown", 1}}));
  // ShutDown is preselected, yet a timeout does not carry it out, as
  // ShutDownOnTheFailureScreenShutsDownAndATimeoutDoesNot checks.
  EXPECT_EQ(Failed.DefaultIndex, 1u);
  EXPECT_TRUE(Failed.TimerEnabled);
  EXPECT_EQ(Failed.TimeoutSeconds, 120u);
  EXPECT_EQ(Failed.FinalFlag, true);
  // The selection goes in as neither 0 nor 1, so a dialog that ends without a choice cannot be
  // taken for Continue or ShutDown.
  EXPECT_NE(Failed.SelectionIn, 0u);
  EXPECT_NE(Failed.SelectionIn, 1u);
  // The source menu of a user request adds its own before and after pair; the failure screen must
  // add nothing to that.
  const size_t MenuNotifications = Case.Trigger == TriggerUser ? 2 : 0;
  EXPECT_EQ(Dialogs.Notifications().size(), NotificationsBefore + MenuNotifications) << "none around this screen";
  EXPECT_TRUE(Sim.Variables.Resets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, RecoveryFailedTest,
    ::testing::Values(FailureCase{"User", 1, u"User-requested operating system recovery failed."},
                      FailureCase{"BootFailure", 2, u"Boot-failure-initiated operating system recovery failed."},
                      FailureCase{"Application", 3, {}},
                      FailureCase{"Bulwark", 4, u"KX Bulwark-requested operating system recovery failed."}),
    CaseName);

TEST_F(StartRecoveryTest, ShutDownOnTheFailureScreenShutsDownAndATimeoutDoesNot) {
  // The boot-failure bytes are 0, so there is no confirmation prompt and each queued answer goes
  // to the failure screen.
  PutKxVex({1, 0, 0, 0});
  gRecoveryRunAnswer = EFI_UNSUPPORTED;
  Dialogs.Answer(DialogAnswer{EFI_TIMEOUT, {}});
  EXPECT_EQ(Protocol->StartRecovery(TriggerBootFailure, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(Sim.Variables.Resets().empty()) << "the timer ran out without a choice";

  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 1});
  // The status is discarded because the call is expected to end in the shutdown rather than
  // return.
  auto Reset = Sim.RunUntilReset([this] { (void)Protocol->StartRecovery(TriggerBootFailure, nullptr); });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetShutdown);
}

} // namespace
