// The message box as the dialog service sees it: the caller's texts with a blank line under them,
// the buttons in their fixed order with the bits as values and the focus on "Ok", keys typed
// earlier thrown away, and the box put up again until the user gives one of its answers.
#include <map>

#include "DialogTest.h"
#include "platform/host/HiiPackageFormat.h"
#include "platform/lib/HiiLib.h"
#include "recovery/ui/MessageBox.h"

namespace {

using sim::DialogAnswer;
using sim::DialogScreen;
using sim::ScreenOption;

const CHAR16 *const FailureLines[] = {u"Could not create the RAM disk.", u"File: \"boot.wim\""};
constexpr CHAR16 FailureTitle[] = u"KX Tidemark Failed";

// Counts the registered package lists that carry the button GUID by walking the handles of the HII
// database. The count includes lists of other drivers, which lets the tests see whether the
// message box added a copy of its own.
size_t ButtonListsRegistered(sim::Simulator &Sim) {
  size_t Count = 0;
  for (EFI_HII_HANDLE Handle : Sim.Hii.Handles()) {
    const sim::HiiPackageList *List = Sim.Hii.Find(Handle);
    Count += List != nullptr && CompareGuid(&List->Guid, &BUTTON_PACKAGE_LIST_GUID) ? 1 : 0;
  }
  return Count;
}

// Another driver's English button list under the button package-list GUID, holding Captions.
void RegisterForeignButtonPackage(const std::map<EFI_STRING_ID, std::u16string> &Captions) {
  // The list is built in the simulator's own structures and then encoded, so that it enters the
  // database through the same registration call as a real driver's package.
  sim::HiiPackageList Foreign;
  Foreign.Guid = BUTTON_PACKAGE_LIST_GUID;
  sim::HiiPackage Strings;
  Strings.Type = EFI_HII_PACKAGE_STRINGS;
  Strings.Strings.Language = "en-US";
  Strings.Strings.LanguageName = 1;
  Strings.Strings.Strings = Captions;
  // LanguageName above points at string 1, so that id must hold the name of the language. It is
  // set after Captions has been assigned, since the assignment replaces the whole map; an entry 1
  // in Captions would be overwritten.
  Strings.Strings.Strings[1] = u"English";
  Foreign.Packages.push_back(Strings);
  const std::vector<UINT8> Bytes = sim::EncodePackageList(Foreign);
  EFI_HII_HANDLE Handle = nullptr;
  // A failed assertion leaves just this function, not the test that called it. Callers therefore
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(HiiRegisterPackageList(Bytes.data(), &Handle), EFI_SUCCESS);
}

TEST_F(DialogTest, OkAndCancelAppearInOrderWithTheFocusOnOk) {
  // The answer is the button without the focus, so the 0x02 found in Selection cannot be the
  // default.
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, MESSAGE_BOX_CANCEL});
  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_CANCEL | MESSAGE_BOX_OK, &Selection), EFI_SUCCESS);
  EXPECT_EQ(Selection, 0x02u);

  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Member, "ShowButtonBox");
  EXPECT_EQ(Screen.Title, u"KX Tidemark Failed");
  EXPECT_FALSE(Screen.ReservedGiven);
  EXPECT_EQ(Screen.LineTexts(),
            (std::vector<std::u16string>{u"Could not create the RAM disk.", u"File: \"boot.wim\"", u""}));
  for (const sim::ScreenLine &Line : Screen.Lines) {
    EXPECT_EQ(Line.Reserved8, 0u);
    EXPECT_EQ(Line.Reserved32, 0u);
  }
  // Unlike the choice dialog, whose options are numbered by position, each button carries its mask
  // bit as its value. The service's answer can thus be compared with the mask directly.
  EXPECT_EQ(Screen.Options, (std::vector<ScreenOption>{{u"Ok", 0x01}, {u"Cancel", 0x02}}));
  EXPECT_EQ(Screen.DefaultIndex, 0u);
  EXPECT_EQ(Screen.ServiceArgs, (std::vector<UINT64>{0, FALSE, TRUE}));
  // The caller has no say in the timer: the box turns it on with 30 seconds by itself.
  EXPECT_TRUE(Screen.TimerEnabled);
  EXPECT_EQ(Screen.TimeoutSeconds, 30u);
  // The button box records no final flag, so the field must be empty, which is different from
  // holding false.
  EXPECT_FALSE(Screen.FinalFlag.has_value());
  EXPECT_TRUE(Dialogs.Notifications().empty());
}

// A button mask and the buttons it must produce, in display order.
struct MaskCase {
  const char *Name;
  UINT8 Mask;
  std::vector<ScreenOption> Buttons;
};
void PrintTo(const MaskCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ButtonOrderTest : public DialogTest, public ::testing::WithParamInterface<MaskCase> {};

// The order is the table's, never the bits'; the focus is on the first button, which is "Ok"
// whenever "Ok" is offered.
TEST_P(ButtonOrderTest, ButtonsFollowTheFixedOrder) {
  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, GetParam().Mask, &Selection), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_EQ(Dialogs.Screens()[0].Options, GetParam().Buttons);
  EXPECT_EQ(Dialogs.Screens()[0].DefaultIndex, 0u);
  EXPECT_EQ(Selection, GetParam().Buttons.front().Value);
}

// The masks are chosen so that table order and bit order disagree: 0x22 has the bits 0x02 and 0x20
// and 0x50 has 0x10 and 0x40, yet "Continue" comes before "Retry". In 0x81 the bit 0x80 belongs to
// no button and is dropped, leaving "Ok". 0x7F sets all seven known bits and so spells out the
// whole order.
INSTANTIATE_TEST_SUITE_P(
    Masks, ButtonOrderTest,
    ::testing::Values(MaskCase{"CancelOnly", 0x02, {{u"Cancel", 0x02}}}, MaskCase{"OkOnly", 0x01, {{u"Ok", 0x01}}},
                      MaskCase{"NoAndYes", 0x0C, {{u"Yes", 0x04}, {u"No", 0x08}}},
                      MaskCase{"ContinueBeforeRetry", 0x50, {{u"Continue", 0x40}, {u"Retry", 0x10}}},
                      MaskCase{"AbortAndCancel", 0x22, {{u"Cancel", 0x02}, {u"Abort", 0x20}}},
                      MaskCase{"UnknownBitIgnored", 0x81, {{u"Ok", 0x01}}},
                      MaskCase{"Every",
                               0x7F,
                               {{u"Ok", 0x01},
                                {u"Yes", 0x04},
                                {u"Continue", 0x40},
                                {u"Retry", 0x10},
                                {u"Cancel", 0x02},
                                {u"No", 0x08},
                                {u"Abort", 0x20}}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The first answer the service gives, which must not be accepted.
struct RetryCase {
  const char *Name;
  DialogAnswer First;
};
void PrintTo(const RetryCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MessageBoxRetryTest : public DialogTest, public ::testing::WithParamInterface<RetryCase> {};

// An answer that is none of the box's buttons puts the same box up again.
TEST_P(MessageBoxRetryTest, BoxIsShownAgain) {
  Dialogs.Answer(GetParam().First);
  // Answers are used in the order queued, so this valid one meets the second box and ends the
  // loop.
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, MESSAGE_BOX_OK});
  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK | MESSAGE_BOX_CANCEL, &Selection), EFI_SUCCESS);
  EXPECT_EQ(Selection, 0x01u);
  // Exactly two screens: one would mean that the first answer was accepted, three that the valid
  // one was not.
  ASSERT_EQ(Dialogs.Screens().size(), 2u);
  EXPECT_EQ(Dialogs.Screens()[1].LineTexts(), Dialogs.Screens()[0].LineTexts());
  EXPECT_EQ(Dialogs.Screens()[1].Options, Dialogs.Screens()[0].Options);
}

// The box offers 0x01 and 0x02, so "Yes" with 0x04 is refused although it is a real button. The
// last two cases name the offered "Ok" but without EFI_SUCCESS, which shows that the status is
// judged as well as the selection and that a warning is not good enough.
INSTANTIATE_TEST_SUITE_P(Answers, MessageBoxRetryTest,
                         ::testing::Values(RetryCase{"ButtonNotOffered", {EFI_SUCCESS, MESSAGE_BOX_YES}},
                                           RetryCase{"NoButtonAtAll", {EFI_SUCCESS, 0x80}},
                                           RetryCase{"ServiceError", {EFI_DEVICE_ERROR, MESSAGE_BOX_OK}},
                                           RetryCase{"Warning", {EFI_WARN_STALE_DATA, MESSAGE_BOX_OK}}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DialogTest, CancelAndTimeoutEndTheBoxWithTheirStatus) {
  // These two statuses are the exception to the repeated box: they end it at once. The two screens
  // counted after the loop mean that each status was shown one box.
  for (EFI_STATUS Status : {EFI_ABORTED, EFI_TIMEOUT}) {
    Dialogs.Answer(DialogAnswer{Status, std::nullopt});
    // 0x55 equals no single button value, so it stands out as an untouched preset.
    UINT64 Selection = 0x55;
    EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, &Selection), Status);
    EXPECT_EQ(Selection, 0x55u); // as the service left it
  }
  EXPECT_EQ(Dialogs.Screens().size(), 2u);
}

TEST_F(DialogTest, KeysTypedBeforeTheBoxAreDiscarded) {
  Sim.PressKey(EFI_INPUT_KEY{0, u'\r'});
  Sim.PressKey(EFI_INPUT_KEY{0x17, 0}); // ESC
  // This answer matches no button and forces a second box, so the pending keys are looked at on
  // both the first showing and the repeat. The second box has no queued answer and ends with the
  // default.
  Dialogs.Answer(DialogAnswer{EFI_SUCCESS, 0x80});
  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, &Selection), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 2u);
  // PendingKeys is what was still waiting when the box came up. A leftover Enter could otherwise
  // answer a box the user has not yet read.
  EXPECT_EQ(Dialogs.Screens()[0].PendingKeys, 0u);
  EXPECT_EQ(Dialogs.Screens()[1].PendingKeys, 0u);
}

TEST_F(DialogTest, MessageBoxRefusesWhatNoBoxCouldShow) {
  UINT64 Selection = 0;
  // The null comes after a valid line, so checking the first entry alone would not be enough to
  // refuse this list.
  const CHAR16 *const WithNull[] = {u"Could not create the RAM disk.", nullptr};
  EXPECT_EQ(ShowMessageBox(FailureTitle, Span<const CHAR16 *const>(), MESSAGE_BOX_OK, &Selection),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShowMessageBox(FailureTitle, WithNull, MESSAGE_BOX_OK, &Selection), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, nullptr), EFI_INVALID_PARAMETER);
  // A box without a button could never be closed by the user.
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, 0x00, &Selection), EFI_INVALID_PARAMETER);
  // This mask is not zero, but its one bit names no button. The check must therefore count the
  // known buttons, not just compare the mask with 0; 0x81 is accepted because "Ok" remains.
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, 0x80, &Selection), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(DialogTest, ButtonsSpeakThePlatformLanguage) {
  Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 6, {'d', 'e', '-', 'D', 'E', 0});
  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK | MESSAGE_BOX_CANCEL, &Selection), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  // The German caption is "OK" where the English one is "Ok", so even the first button shows which
  // language was used. The title and the lines are the caller's own texts and are not looked up.
  EXPECT_EQ(Dialogs.Screens()[0].Options, (std::vector<ScreenOption>{{u"OK", 0x01}, {u"Abbrechen", 0x02}}));
}

TEST_F(DialogTest, ButtonPackageIsRegisteredOnceForTheBoot) {
  // The fixture registers the main package alone, so the count starts at zero: the button package
  // is added when a box first needs it.
  EXPECT_EQ(ButtonListsRegistered(Sim), 0u);
  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, &Selection), EFI_SUCCESS);
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, &Selection), EFI_SUCCESS);
  // One list after two boxes means that the second call found the first one's registration, and
  // that closing a box does not remove it.
  EXPECT_EQ(ButtonListsRegistered(Sim), 1u);
}

// Another driver's button list under the same GUID serves instead of the driver's own copy.
TEST_F(DialogTest, ButtonPackageOfAnotherDriverIsUsed) {
  // The captions differ from the driver's own, so the options below reveal which package they came
  // from. The list has to be registered before the first box, which would otherwise add its own.
  ASSERT_NO_FATAL_FAILURE(RegisterForeignButtonPackage({{STR_BUTTON_OK, u"OK!"}, {STR_BUTTON_CANCEL, u"Cancel!"}}));

  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK | MESSAGE_BOX_CANCEL, &Selection), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_EQ(Dialogs.Screens()[0].Options, (std::vector<ScreenOption>{{u"OK!", 0x01}, {u"Cancel!", 0x02}}));
  // Still one list: the box used the one it found and registered nothing.
  EXPECT_EQ(ButtonListsRegistered(Sim), 1u);
}

// A button whose caption the package lacks would leave the user guessing what it does.
TEST_F(DialogTest, ButtonWithoutCaptionShowsNoBox) {
  // This package is found by its GUID and used although it has no caption for "Cancel". The box
  // does not fall back on the driver's own copy, so the call below fails.
  ASSERT_NO_FATAL_FAILURE(RegisterForeignButtonPackage({{STR_BUTTON_OK, u"OK!"}}));

  UINT64 Selection = 0;
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK | MESSAGE_BOX_CANCEL, &Selection), EFI_NOT_FOUND);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(DialogWithoutServicesTest, MessageBoxWithoutServiceFailsWithTheLocateStatus) {
  UINT64 Selection = 0;
  // The arguments are valid and HII is present, so the status comes from the search for the dialog
  // service.
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, &Selection), EFI_NOT_FOUND);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(DialogWithoutHiiTest, ButtonPackageThatCannotBeRegisteredFailsTheBox) {
  UINT64 Selection = 0;
  // The dialog services are installed here, so what fails is the button package. Its failure has a
  // status of its own, unlike the EFI_NOT_FOUND of a missing service or caption.
  EXPECT_EQ(ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK, &Selection), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

TEST_F(DialogTest, MessageBoxFreesEverythingWhenAnAllocationFails) {
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    const size_t ScreensBefore = Dialogs.Screens().size();
    UINT64 Selection = 0;
    // No answer is queued, so a box that does appear is ended by its default "Ok" and is not
    // repeated. A run that gets through thus adds exactly one screen, as the check below requires.
    const EFI_STATUS Status =
        ShowMessageBox(FailureTitle, FailureLines, MESSAGE_BOX_OK | MESSAGE_BOX_CANCEL, &Selection);
    ExpectOneScreenOnlyOnSuccess(Status, ScreensBefore, Nth);
    return !EFI_ERROR(Status);
  });
}

} // namespace
