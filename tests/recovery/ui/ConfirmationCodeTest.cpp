// The confirmation-code prompt as the message-box service sees it, with the notifications it
// sends around itself, and its verdict: confirmed only when the service says the code matched.
#include "DialogTest.h"
#include "recovery/ui/ConfirmationCode.h"

namespace {

using sim::DialogAnswer;
using sim::DialogScreen;

constexpr EFI_STRING_ID MissingId = 250; // the main package holds no string of this id

// The blank-line id is used twice on purpose: repeated ids are valid and each gives its own line,
// so the prompt has four lines, the last one blank.
constexpr EFI_STRING_ID ReinstallLines[] = {STR_NO_OS_REINSTALL_QUESTION, STR_BLANK_LINE, STR_WARNING_DESTROY_CONTENT,
                                            STR_BLANK_LINE};

// The prompt shared by the tests below. It returns the helper's BOOLEAN as it is, so that they can
// compare it with TRUE and FALSE.
BOOLEAN ConfirmReinstallPrompt() {
  return ShowConfirmationCode(STR_PRODUCT_NAME, STR_ENTER_CODE_TO_REINSTALL, ReinstallLines);
}

TEST_F(DialogTest, CodePromptCarriesTheTextsAndArgumentsBetweenTheNotifications) {
  EXPECT_TRUE(ConfirmReinstallPrompt());

  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Member, "ConfirmWithCode");
  EXPECT_EQ(Screen.Title, u"KX Tidemark");
  EXPECT_EQ(Screen.Prompt, u"To reinstall the operating system, enter the 4-digit code shown below.  Press the ESC "
                           u"key to cancel.");
  // The number of lines is recorded apart from their texts, so a count that disagrees with the
  // array is caught even when the texts are right.
  EXPECT_EQ(Screen.LineCount, 4u);
  EXPECT_EQ(Screen.LineTexts(),
            (std::vector<std::u16string>{
                u"No operating system was found on this system.  Do you want to reinstall the operating system?", u" ",
                u"WARNING: This operation will destroy the existing content on the drive.", u" "}));
  EXPECT_EQ(Screen.CodeDigits, 4u);
  EXPECT_EQ(Screen.ServiceArgs, (std::vector<UINT64>{TRUE, 0, 0, TRUE, TRUE}));

  ASSERT_EQ(Dialogs.Notifications().size(), 2u);
  EXPECT_EQ(Dialogs.Notifications()[0].Member, "BeforeDialog");
  EXPECT_EQ(Dialogs.Notifications()[1].Member, "AfterDialog");
  for (const sim::DialogNotification &Notification : Dialogs.Notifications()) {
    EXPECT_TRUE(CompareGuid(&Notification.PackageListGuid, &MAIN_PACKAGE_LIST_GUID));
  }
  // Screens and notifications are kept in two separate lists, which cannot show how they
  // interleave. The log holds both kinds of event, so positions in it prove that the prompt lies
  // between the notifications.
  const long Before = Sim.Log.Find("Dialog", "BeforeDialog");
  const long Prompt = Sim.Log.Find("Dialog", "ConfirmWithCode");
  const long After = Sim.Log.Find("Dialog", "AfterDialog");
  EXPECT_LT(Before, Prompt);
  EXPECT_LT(Prompt, After);
}

// One status from the message-box service and the verdict the helper must make of it.
struct VerdictCase {
  const char *Name;
  EFI_STATUS Answer;
  BOOLEAN Confirmed;
};
void PrintTo(const VerdictCase &Case, std::ostream *Out) { *Out << Case.Name; }

class CodeVerdictTest : public DialogTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(CodeVerdictTest, ConfirmedOnlyOnSuccess) {
  // The code prompt has no selection to give back, so the answer consists of its status alone.
  Dialogs.Answer(DialogAnswer{GetParam().Answer, std::nullopt});
  EXPECT_EQ(ConfirmReinstallPrompt(), GetParam().Confirmed);
  EXPECT_EQ(Dialogs.Screens().size(), 1u);
  // The closing notification is due whatever the user did. A helper that returned early on a
  // refusal would leave a BeforeDialog without its AfterDialog, and the count would be 1.
  EXPECT_EQ(Dialogs.Notifications().size(), 2u);
}

// The warning case matters most for a change here: EFI_ERROR is false for warning codes, so a
// helper testing !EFI_ERROR(Status) would take one for consent to a reinstall. The verdict has to
// come from comparing with EFI_SUCCESS.
INSTANTIATE_TEST_SUITE_P(Answers, CodeVerdictTest,
                         ::testing::Values(VerdictCase{"CodeEntered", EFI_SUCCESS, TRUE},
                                           VerdictCase{"Escape", EFI_ABORTED, FALSE},
                                           VerdictCase{"WrongCode", EFI_SECURITY_VIOLATION, FALSE},
                                           VerdictCase{"Warning", EFI_WARN_STALE_DATA, FALSE}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DialogTest, CodePromptWithoutLinesAsksNothing) {
  // Refusing an empty list comes before the notifications, so BeforeDialog is not announced for a
  // prompt that will not appear.
  EXPECT_FALSE(ShowConfirmationCode(STR_PRODUCT_NAME, STR_ENTER_CODE_TO_REINSTALL, Span<const EFI_STRING_ID>()));
  EXPECT_TRUE(Dialogs.Screens().empty());
  EXPECT_TRUE(Dialogs.Notifications().empty());
}

// The warning must not be shown with a line missing: the user would confirm what they did not read.
TEST_F(DialogTest, CodePromptWithAMissingLineAsksNothing) {
  // The gap lies before the warning about destroyed content. ShowChoiceDialog would cut its list
  // there and show the rest; this prompt must be declined as a whole, before any notification goes
  // out.
  constexpr EFI_STRING_ID Lines[] = {STR_NO_OS_REINSTALL_QUESTION, MissingId, STR_WARNING_DESTROY_CONTENT};
  EXPECT_FALSE(ShowConfirmationCode(STR_PRODUCT_NAME, STR_ENTER_CODE_TO_REINSTALL, Lines));
  EXPECT_TRUE(Dialogs.Screens().empty());
  EXPECT_TRUE(Dialogs.Notifications().empty());
}

TEST_F(DialogWithoutServicesTest, CodePromptWithoutMessageBoxDeclines) {
  // The other two services are installed so that the message box is the one thing missing. The
  // empty notification list then shows that the helper looks for the box before it announces a
  // dialog.
  ASSERT_EQ(Dialogs.InstallDialog(gBS), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.InstallNotify(gBS), EFI_SUCCESS);
  EXPECT_FALSE(ConfirmReinstallPrompt());
  EXPECT_TRUE(Dialogs.Screens().empty());
  EXPECT_TRUE(Dialogs.Notifications().empty());
}

TEST_F(DialogWithoutServicesTest, CodePromptWithoutNotificationServiceStillAsks) {
  // The notification service is optional: without it the prompt is still shown and its verdict
  // still counts, whereas a missing message box declines.
  ASSERT_EQ(Dialogs.InstallMessageBox(gBS), EFI_SUCCESS);
  EXPECT_TRUE(ConfirmReinstallPrompt());
  EXPECT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_TRUE(Dialogs.Notifications().empty());
}

TEST_F(DialogTest, CodePromptFreesEverythingWhenAnAllocationFails) {
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    const size_t ScreensBefore = Dialogs.Screens().size();
    const BOOLEAN Confirmed = ConfirmReinstallPrompt();
    // The helper returns no status, so the expected count is derived from the verdict: a confirmed
    // run adds one screen, and a declined one must have failed before showing anything. Nth in the
    // output names the failing run.
    EXPECT_EQ(Dialogs.Screens().size(), ScreensBefore + (Confirmed ? 1 : 0)) << Nth;
    return Confirmed == TRUE;
  });
}

} // namespace
