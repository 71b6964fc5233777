// The warning that recovery after a boot failure is on but no UEFI hard-drive option is enabled,
// as other components show it through OS_RECOVERY_PROTOCOL, and the restart it may lead to.
#include <gtest/gtest.h>

#include "RecoveryDriverTest.h"
#include "platform/services/OsRecovery.h"

namespace {

using sim::DialogAnswer;

// Shows the one-button warning through WarnNoBootOption and checks its text, the returned status
// and whether the machine resets. Each row pairs a mode with a dialog answer, which is queued
// before the call because the dialog uses it up during the call. Mode 0 offers Restart and mode 1
// Continue; the unknown mode 9 still shows the screen, with empty advice and button text.
struct WarningCase {
  const char *Name;
  friend void PrintTo(const WarningCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT32 Mode;
  DialogAnswer Answer;
  std::u16string Advice;
  std::u16string Button;
  bool Restarts;
};

class WarnNoBootOptionTest : public RecoveryDriverTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarnNoBootOptionTest, OnlyAChosenRestartResets) {
  const WarningCase &Case = GetParam();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  OS_RECOVERY_PROTOCOL *Protocol = RecoveryProtocol();
  Dialogs.Answer(Case.Answer);
  // The dialog's status is handed back unchanged, errors included. In the row that restarts, the
  // call ends in the reset and this comparison is not reached.
  auto Reset = Sim.RunUntilReset([&] { EXPECT_EQ(Protocol->WarnNoBootOption(Case.Mode), Case.Answer.Status); });

  ASSERT_EQ(Reset.has_value(), Case.Restarts);
  if (Reset) {
    EXPECT_EQ(Reset->Type, EfiResetWarm);
  }
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const sim::DialogScreen &Warning = Dialogs.Screens()[0];
  EXPECT_EQ(Warning.Title, u"KX Tidemark");
  EXPECT_EQ(Warning.LineTexts(),
            (std::vector<std::u16string>{u"Recover after Boot Failure is enabled but no hard drive "
                                         u"boot option is enabled in the UEFI boot order.",
                                         Case.Advice, u""}));
  EXPECT_EQ(Warning.Options, (std::vector<sim::ScreenOption>{{Case.Button, 0}}));
  EXPECT_EQ(Warning.DefaultIndex, 0u);
  EXPECT_FALSE(Warning.TimerEnabled);
  EXPECT_EQ(Dialogs.Notifications().size(), 2u);
}

const std::u16string EnsureDrive =
    u"Be sure that a UEFI boot drive is properly installed and enabled in the UEFI boot order.";
const std::u16string SearchLegacy = u"Select Continue to search for a legacy boot source.";

// A reset needs both mode 0 and an EFI_SUCCESS answer: ESC or a failing dialog in mode 0 does not
// restart, and neither does choosing the button in modes 1 and 9.
INSTANTIATE_TEST_SUITE_P(
    Modes, WarnNoBootOptionTest,
    ::testing::Values(WarningCase{"RestartChosen", 0, {EFI_SUCCESS, 0}, EnsureDrive, u"Restart", true},
                      WarningCase{"RestartEsc", 0, {EFI_ABORTED, {}}, EnsureDrive, u"Restart", false},
                      WarningCase{"RestartDialogFails", 0, {EFI_DEVICE_ERROR, {}}, EnsureDrive, u"Restart", false},
                      WarningCase{"ContinueChosen", 1, {EFI_SUCCESS, 0}, SearchLegacy, u"Continue", false},
                      WarningCase{"ContinueEsc", 1, {EFI_ABORTED, {}}, SearchLegacy, u"Continue", false},
                      WarningCase{"UnknownMode", 9, {EFI_SUCCESS, 0}, u"", u"", false}),
    CaseName);

} // namespace
