/*
 * Decides at ReadyToBoot whether a recovery starts, is offered again or is cancelled.
 * OnReadyToBootRecovery looks at the needed flag and then at the stored status of the last run:
 * zero starts a recovery at once, anything else leads through the error line to the retry screen,
 * whose choice goes to StartRecovery or CancelRecovery. OnReadyToBootPendingTrigger skips these
 * questions and starts with the trigger value already held in the shared state.
 */
#include "ReadyToBootTriggers.h"

#include "FirmwareNotify.h"
#include "RecoveryPolicy.h"
#include "RecoveryState.h"
#include "RecoveryVariables.h"
#include "StartRecovery.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Print.h"
#include "platform/lib/Variables.h"
#include "recovery/ui/ChoiceDialog.h"
#include "recovery/ui/DialogNotify.h"
#include "recovery/ui/RecoveryStrings.h"
#include "recovery/ui/StringPackageData.h"

namespace {

// STR_FAILURE_REASON is the line PrepareErrorLine adds its text to, so that has to run before the
// screen is shown.
constexpr EFI_STRING_ID RETRY_LINES[] = {
    STR_ADMIN_RECOVERY_FAILED_REASON, STR_RETRY_SCREEN_SPACER,    STR_UNKNOWN_ERROR,       STR_FAILURE_REASON,
    STR_RETRY_SCREEN_SPACER,          STR_AUTOMATIC_RETRY_NOTICE, STR_RETRY_SCREEN_SPACER,
};
constexpr EFI_STRING_ID RETRY_OPTIONS[] = {STR_ATTEMPT_RECOVERY_AGAIN, STR_CANCEL_RECOVERY};
// These values are positions in RETRY_OPTIONS, so reordering the options means changing them too.
constexpr UINT64 RETRY_CHOICE_AGAIN = 0;
constexpr UINT64 RETRY_CHOICE_CANCEL = 1;
constexpr UINT16 RETRY_COUNTDOWN_SECONDS = 30;

// The error line is "Error 0x" and eight hexadecimal digits.
constexpr UINTN ERROR_TEXT_CHARACTERS = sizeof("Error 0x00000000");

// The result of the last recovery run; absent or unreadable counts as no failure.
UINT32 LastRecoveryStatus() {
  UINT32 Status = 0;
  (VOID) ReadFixedSizeVariable(OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, &Status, sizeof(Status));
  return Status;
}

// Puts "Error 0x%08x" of the failed run into the retry screen's error line.
BOOLEAN PrepareErrorLine(UINT32 LastStatus) {
  // Room for 16 characters and the null. A status of 0x15 gives "Error 0x00000015", which fills it
  // exactly.
  CHAR16 Text[ERROR_TEXT_CHARACTERS];
  if (UnicodeSPrint(Text, sizeof(Text), u"Error 0x%08x", LastStatus) == 0) {
    return FALSE;
  }
  return EFI_ERROR(AppendToMainString(STR_FAILURE_REASON, Text)) ? FALSE : TRUE;
}

VOID OfferAdministratorRetry() {
  UINT64 Choice = 0;
  // A dialog that fails has given no choice, so the recovery is neither retried nor cancelled.
  if (EFI_ERROR(ShowAdministratorRetry(&Choice))) {
    return;
  }
  if (Choice == RETRY_CHOICE_AGAIN) {
    (VOID) StartRecovery(TriggerApplication, RecoveryRequestData);
  } else if (Choice == RETRY_CHOICE_CANCEL) {
    (VOID) CancelRecovery(TriggerApplication);
  }
}

} // namespace

EFI_STATUS ShowAdministratorRetry(UINT64 *Choice) {
  if (Choice == nullptr) {
    TRACE_FAILURE("ShowAdministratorRetry", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Selection = RETRY_CHOICE_AGAIN;
  NotifyBeforeDialog();
  EFI_STATUS Status = ShowChoiceDialog(STR_RETRY_SCREEN_TITLE, RETRY_LINES, RETRY_OPTIONS, 0, &Selection, TRUE,
                                       RETRY_COUNTDOWN_SECONDS, FALSE);
  // Once the user has pressed ESC the countdown would retry behind their back: no timer from now on.
  while (Status == EFI_ABORTED) {
    Status = ShowChoiceDialog(STR_RETRY_SCREEN_TITLE, RETRY_LINES, RETRY_OPTIONS, 0, &Selection, FALSE, 0, FALSE);
  }
  NotifyAfterDialog();
  // A countdown that ran out counts as the choice to try again, whatever Selection holds.
  if (Status == EFI_TIMEOUT) {
    *Choice = RETRY_CHOICE_AGAIN;
    return EFI_SUCCESS;
  }
  if (Status == EFI_SUCCESS) {
    *Choice = Selection;
  }
  return Status;
}

VOID EFIAPI OnReadyToBootRecovery(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  gBS->CloseEvent(Event);
  // Cleared along with the close, so that the shared variable does not go on naming a closed
  // event.
  ApplicationTriggerEvent = nullptr;
  if (!OsRecoveryNeeded()) {
    // A stored update variable starts a recovery even when none is marked as needed, and the last
    // run's status is not looked at.
    if (OsRecoveryUpdateAedExists()) {
      (VOID) StartRecovery(TriggerApplication, RecoveryRequestData);
    }
    return;
  }
  UINT32 LastStatus = LastRecoveryStatus();
  // WriteRecoveryStatus stores only the low 32 bits, without the error bit at the top:
  // EFI_NOT_FOUND arrives as 0xE. Hence the comparison with 0 in place of EFI_ERROR.
  if (LastStatus == 0) {
    (VOID) StartRecovery(TriggerApplication, RecoveryRequestData);
    return;
  }
  if (PrepareErrorLine(LastStatus)) {
    OfferAdministratorRetry();
  }
}

VOID EFIAPI OnReadyToBootPendingTrigger(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  gBS->CloseEvent(Event);
  PendingTriggerEvent = nullptr;
  (VOID) StartRecovery(PendingTriggerValue, RecoveryRequestData);
}
