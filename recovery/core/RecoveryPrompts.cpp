/*
 * Puts two screens in front of the user and turns the answers into a yes/no or a shutdown. The
 * reinstall prompt picks its warning lines by the legacy setting and passes back the verdict of
 * the code check. The failure screen looks its title up by trigger and resets the platform only on
 * a shutdown selection; otherwise control returns to the caller.
 */
#include "RecoveryPrompts.h"

#include "RecoveryPolicy.h"
#include "RecoveryVariables.h"
#include "platform/lib/Globals.h"
#include "recovery/ui/ChoiceDialog.h"
#include "recovery/ui/ConfirmationCode.h"
#include "recovery/ui/StringPackageData.h"

namespace {

constexpr EFI_STRING_ID UEFI_ONLY_LINES[] = {STR_NO_OS_REINSTALL_QUESTION, STR_BLANK_LINE, STR_WARNING_DESTROY_CONTENT,
                                             STR_BLANK_LINE};
constexpr EFI_STRING_ID LEGACY_LINES[] = {STR_NO_UEFI_OS_LINE1, STR_NO_UEFI_OS_LINE2, STR_BLANK_LINE,
                                          STR_WARNING_REINSTALL_DESTROYS};

struct FailureTitle {
  UINT32 Trigger;
  EFI_STRING_ID Title;
};

constexpr FailureTitle FAILURE_TITLES[] = {
    {TriggerUser, STR_FAILED_USER},
    {TriggerBootFailure, STR_FAILED_BOOT_FAILURE},
    {TriggerApplication, STR_FAILED_APPLICATION},
    {TriggerBulwark, STR_FAILED_BULWARK},
};

constexpr EFI_STRING_ID FAILED_LINES[] = {STR_COULD_NOT_FINISH, STR_EMPTY_LINE};
constexpr EFI_STRING_ID FAILED_OPTIONS[] = {STR_CONTINUE, STR_SHUTDOWN};
constexpr UINT16 FAILED_DEFAULT = 1;
// Index of STR_SHUTDOWN in FAILED_OPTIONS; reordering the options means changing this and
// FAILED_DEFAULT too.
constexpr UINT64 FAILED_CHOICE_SHUTDOWN = 1;
constexpr UINT16 FAILED_TIMEOUT_SECONDS = 120;
// Preset so that a service which runs out its timer without choosing does not shut down.
constexpr UINT64 NO_CHOICE = ~0ULL;

EFI_STRING_ID FailureTitleOf(UINT32 Trigger) {
  for (const FailureTitle &Entry : FAILURE_TITLES) {
    if (Entry.Trigger == Trigger) {
      return Entry.Title;
    }
  }
  return STR_FAILED_GENERIC;
}

} // namespace

BOOLEAN ConfirmReinstall() {
  // An absent or short variable reads as 0 and so gets the UEFI-only wording.
  Span<const EFI_STRING_ID> Lines = LegacySupportSetting() != 0 ? Span<const EFI_STRING_ID>(LEGACY_LINES)
                                                                : Span<const EFI_STRING_ID>(UEFI_ONLY_LINES);
  return ShowConfirmationCode(STR_PRODUCT_NAME, STR_ENTER_CODE_TO_REINSTALL, Lines);
}

VOID ShowRecoveryFailed(UINT32 Trigger) {
  UINT64 Selection = NO_CHOICE;
  EFI_STATUS Status = ShowChoiceDialog(FailureTitleOf(Trigger), FAILED_LINES, FAILED_OPTIONS, FAILED_DEFAULT,
                                       &Selection, TRUE, FAILED_TIMEOUT_SECONDS, TRUE);
  // A timeout can still carry a selection: EFI_TIMEOUT with 1 shuts down, with NO_CHOICE it
  // returns. Under other statuses Selection is ignored.
  if ((Status == EFI_SUCCESS || Status == EFI_TIMEOUT) && Selection == FAILED_CHOICE_SHUTDOWN) {
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
}
