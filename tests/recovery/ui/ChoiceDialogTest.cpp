// The choice dialog as the dialog service sees it: texts from the main package, options numbered
// in order, the fixed and the caller's arguments in their places, and the service's answer
// handed back unchanged.
#include "DialogTest.h"
#include "recovery/ui/ChoiceDialog.h"

namespace {

using sim::DialogAnswer;
using sim::DialogScreen;
using sim::ScreenOption;

constexpr EFI_STRING_ID MissingId = 250; // the main package holds no string of this id

// The recovery source menu with its three options.
constexpr EFI_STRING_ID MenuLines[] = {STR_RESTORE_REQUESTED, STR_MAKE_SELECTION};
// An option's number is its place in this array, so "Restore from network" answers 0, the local
// drive 1 and "Cancel" 2. Reordering the entries changes what the defaults and queued answers in
// the tests below mean.
constexpr EFI_STRING_ID MenuOptions[] = {STR_RESTORE_FROM_NETWORK, STR_RESTORE_FROM_LOCAL_DRIVE, STR_CANCEL};

TEST_F(DialogTest, ChoiceBoxCarriesTheTextsOptionsAndArguments) {
  // The queued answer 1 differs from both the preset selection and the default, which are 2, so a
  // Selection of 1 after the call can only have come from the service.
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 1});
  UINT64 Selection = 2;
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 2, &Selection, FALSE, 0, FALSE),
            EFI_SUCCESS);
  EXPECT_EQ(Selection, 1u);

  // This is an assertion and not an expectation because the next line takes a reference to the
  // first screen, which would be out of bounds if nothing had been shown.
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Member, "ShowChoiceBox");
  EXPECT_EQ(Screen.Title, u"KX Tidemark");
  EXPECT_FALSE(Screen.ReservedGiven);
  EXPECT_EQ(Screen.LineTexts(), (std::vector<std::u16string>{u"You have asked to restore your operating system.",
                                                             u"Please make a selection:"}));
  // The helper builds the line records itself, so a value other than zero here would mean it
  // handed the service a field it had not cleared.
  for (const sim::ScreenLine &Line : Screen.Lines) {
    EXPECT_EQ(Line.Reserved8, 0u);
    EXPECT_EQ(Line.Reserved32, 0u);
  }
  EXPECT_EQ(Screen.Options, (std::vector<ScreenOption>{
                                {u"Restore from network", 0}, {u"Restore from local drive", 1}, {u"Cancel", 2}}));
  // These are the values the helper supplies on its own. The timer, the timeout and the final flag
  // come from the caller and are recorded apart, as checked below.
  EXPECT_EQ(Screen.ServiceArgs, (std::vector<UINT64>{0, TRUE, FALSE}));
  EXPECT_EQ(Screen.DefaultIndex, 2u);
  EXPECT_EQ(Screen.SelectionIn, 2u);
  EXPECT_FALSE(Screen.TimerEnabled);
  EXPECT_EQ(Screen.TimeoutSeconds, 0u);
  EXPECT_EQ(Screen.FinalFlag, false);
  // The helper leaves the notifications to its callers.
  EXPECT_TRUE(Dialogs.Notifications().empty());
}

TEST_F(DialogTest, ChoiceBoxPassesTheTimerAndFinalFlag) {
  constexpr EFI_STRING_ID Lines[] = {STR_COULD_NOT_FINISH, STR_EMPTY_LINE};
  constexpr EFI_STRING_ID Options[] = {STR_CONTINUE, STR_SHUTDOWN};
  UINT64 Selection = 0xFF;
  // The last three arguments are all different from those of the test before, so a helper that
  // fixed any of them to a constant would fail one of the two tests.
  EXPECT_EQ(ShowChoiceDialog(STR_FAILED_APPLICATION, Lines, Options, 1, &Selection, TRUE, 120, TRUE), EFI_SUCCESS);

  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Title, u"Application-requested operating system recovery failed.");
  EXPECT_EQ(Screen.LineTexts(),
            (std::vector<std::u16string>{u"Could not successfully finish the operating system recovery process", u""}));
  EXPECT_EQ(Screen.Options, (std::vector<ScreenOption>{{u"Continue", 0}, {u"ShutDown", 1}}));
  EXPECT_TRUE(Screen.TimerEnabled);
  EXPECT_EQ(Screen.TimeoutSeconds, 120u);
  EXPECT_EQ(Screen.FinalFlag, true);
  EXPECT_EQ(Selection, 1u); // the user took the default
}

// One queued service answer with what must come back for it: the status is compared with
// Answer.Status, and the selection with Expected.
struct AnswerCase {
  const char *Name;
  DialogAnswer Answer;
  UINT64 Expected; // the selection after the call, preset to 7
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AnswerCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ChoiceAnswerTest : public DialogTest, public ::testing::WithParamInterface<AnswerCase> {};

// Whatever the service answers comes back as it is; cancel and timeout leave the preset selection.
TEST_P(ChoiceAnswerTest, ServiceAnswerIsReturnedUnchanged) {
  Dialogs.Answer(GetParam().Answer);
  // 7 lies outside the option numbers 0 to 2 and differs from the default 0, so an untouched
  // preset cannot be mistaken for a choice.
  UINT64 Selection = 7;
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 0, &Selection, FALSE, 0, FALSE),
            GetParam().Answer.Status);
  EXPECT_EQ(Selection, GetParam().Expected);
  // Even a failure or a timeout is final here: the dialog is shown once and the caller decides
  // what follows. ShowMessageBox differs, as it repeats its box after some answers.
  EXPECT_EQ(Dialogs.Screens().size(), 1u);
}

// An answer with std::nullopt carries no selection, so for "TimedOut" the call returns EFI_TIMEOUT
// and Selection stays 7, while "Chosen" overwrites the 7 with 2. The lambda turns Name into the
// test's suffix, so names must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, ChoiceAnswerTest,
                         ::testing::Values(AnswerCase{"Chosen", {EFI_SUCCESS, 2}, 2},
                                           AnswerCase{"Cancelled", {EFI_ABORTED, std::nullopt}, 7},
                                           AnswerCase{"TimedOut", {EFI_TIMEOUT, std::nullopt}, 7},
                                           AnswerCase{"ServiceFailed", {EFI_DEVICE_ERROR, std::nullopt}, 7}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DialogTest, ChoiceBoxSpeaksThePlatformLanguage) {
  // The variable is written after SetUp has registered the main package, so the French text below
  // shows that the language is looked up when the dialog is built, not fixed at registration. The
  // terminator is part of the six stored bytes.
  Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 6, {'f', 'r', '-', 'F', 'R', 0});
  UINT64 Selection = 0;
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 0, &Selection, FALSE, 0, FALSE),
            EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_EQ(Dialogs.Screens()[0].LineTexts()[0],
            u"Vous avez demand\u00e9 la restauration de votre syst\u00e8me d'exploitation.");
}

TEST_F(DialogTest, LinesEndAtTheFirstMissingString) {
  // The missing id stands between two good ones, so the test can tell cutting the list from
  // skipping the gap: of three lines just the first is shown, and the good third one is dropped
  // too.
  constexpr EFI_STRING_ID Lines[] = {STR_RESTORE_REQUESTED, MissingId, STR_MAKE_SELECTION};
  UINT64 Selection = 0;
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, Lines, MenuOptions, 0, &Selection, FALSE, 0, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_EQ(Dialogs.Screens()[0].LineTexts(),
            (std::vector<std::u16string>{u"You have asked to restore your operating system."}));
  // Cutting the lines does not touch the options, which are fetched from a list of their own.
  EXPECT_EQ(Dialogs.Screens()[0].Options.size(), 3u);
}

TEST_F(DialogTest, OptionWithoutStringShowsNoDialog) {
  constexpr EFI_STRING_ID Options[] = {STR_RESTORE_FROM_NETWORK, MissingId};
  UINT64 Selection = 0;
  // A missing option is treated more strictly than a missing line. Leaving it out would withhold a
  // choice or shift the numbers of those after it, so the call fails before the service is
  // reached.
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, Options, 0, &Selection, FALSE, 0, FALSE), EFI_NOT_FOUND);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(DialogTest, ChoiceDialogRefusesEmptyListsAndNoSelection) {
  UINT64 Selection = 0;
  // A default-constructed Span has no elements. Each of the three calls below spoils one argument
  // and keeps the others valid, so each refusal can be traced to its own check.
  const Span<const EFI_STRING_ID> None;
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, None, MenuOptions, 0, &Selection, FALSE, 0, FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, None, 0, &Selection, FALSE, 0, FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 0, nullptr, FALSE, 0, FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(DialogWithoutServicesTest, ChoiceDialogWithoutServiceFailsWithTheLocateStatusUntilOneArrives) {
  UINT64 Selection = 0;
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 0, &Selection, FALSE, 0, FALSE),
            EFI_NOT_FOUND);
  // The same call succeeds once the service is there, so the helper must not remember the failed
  // lookup. Installing this one service is enough: the choice dialog needs neither the message box
  // nor the notifications.
  ASSERT_EQ(Dialogs.InstallDialog(gBS), EFI_SUCCESS);
  EXPECT_EQ(ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 0, &Selection, FALSE, 0, FALSE),
            EFI_SUCCESS);
  EXPECT_EQ(Dialogs.Screens().size(), 1u);
}

// Out of memory at any allocation: a failed call shows nothing, a call that goes on shows one
// box, and neither leaves anything behind.
TEST_F(DialogTest, ChoiceDialogFreesEverythingWhenAnAllocationFails) {
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    const size_t ScreensBefore = Dialogs.Screens().size();
    UINT64 Selection = 0;
    const EFI_STATUS Status =
        ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MenuLines, MenuOptions, 0, &Selection, FALSE, 0, FALSE);
    ExpectOneScreenOnlyOnSuccess(Status, ScreensBefore, Nth);
    // The result tells the loop whether this run got through in spite of the allocation failure it
    // was given.
    return !EFI_ERROR(Status);
  });
}

} // namespace
