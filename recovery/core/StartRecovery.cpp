#include "StartRecovery.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/EventLib.h"
#include "FirmwareMessage.h"
#include "FirmwareNotify.h"
#include "PlatformMode.h"
#include "RecoveryPolicy.h"
#include "RecoveryPrompts.h"
#include "RecoveryRun.h"
#include "RecoverySource.h"
#include "RecoveryVariables.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/lib/Globals.h"

namespace {

EFI_STATUS HandToLocalRecovery(UINT32 Trigger, const UINT8 *RequestData) {
  LOCAL_RECOVERY_PROTOCOL *Local = nullptr;
  EFI_STATUS Status = LocateService(&Local);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HandToLocalRecovery", Status);
    return Status;
  }
  return Local->Start(Trigger, RequestData);
}

// Only a boot-failure recovery asks, and only when no earlier request is still pending and setup
// wants both the recovery after a boot failure and the prompt.
BOOLEAN ConfirmationNeeded(UINT32 Trigger, const KxVexPolicy &Policy) {
  return Trigger == TriggerBootFailure && !ReadPendingTrigger(nullptr) && Policy.BootFailureRecovery != 0 &&
         Policy.BootFailurePrompt != 0;
}

// The run is entered at TPL_APPLICATION even from a ReadyToBoot handler, so the dialogs, timers and
// devices it waits for keep working. The TPL cannot be lowered directly: raising to
// TPL_HIGH_LEVEL gives a level that may be restored to any lower one.
EFI_STATUS RunAtApplicationLevel(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData) {
  EFI_TPL CallerTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(TPL_APPLICATION);
  EFI_STATUS Status = RunRecovery(Trigger, Mode, RequestData);
  (VOID) gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(CallerTpl);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI StartRecovery(IN UINT32 Trigger, IN const UINT8 *RequestData OPTIONAL) {
  if (RecoveryVetoed()) {
    TRACE_FAILURE("StartRecovery", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (FactoryModeActive()) {
    if (Trigger != TriggerUser) {
      TRACE_FAILURE("StartRecovery", EFI_INVALID_PARAMETER); // factory mode takes only the user's request
      return EFI_INVALID_PARAMETER;
    }
    return HandToLocalRecovery(Trigger, RequestData);
  }
  KxVexPolicy Policy;
  EFI_STATUS Status = ReadKxVexPolicy(&Policy);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("StartRecovery", Status);
    return Status;
  }
  if (Policy.RecoveryEnabled == 0) {
    return EFI_SUCCESS;
  }

  BOOLEAN Decline = ConfirmationNeeded(Trigger, Policy) && !ConfirmReinstall();
  if (!Decline) {
    Status = NotifyFirmware(FIRMWARE_RECOVERY_REQUESTED, RequestData, Trigger);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("StartRecovery", Status);
      return Status;
    }
  }

  UINT32 Mode = ModeAll;
  BOOLEAN Cancelled = FALSE;
  if (Trigger == TriggerUser || Trigger == TriggerBulwark) {
    RecoverySourceChoice Choice = ChooseRecoverySource(Policy.NetworkRecoveryAllowed != 0, Trigger);
    Mode = Choice.Mode;
    Cancelled = Choice.Cancelled;
    Decline = Cancelled;
  } else if (Trigger != TriggerBootFailure && Trigger != TriggerApplication) {
    TRACE_FAILURE("StartRecovery", EFI_ABORTED);
    return EFI_ABORTED;
  }

  if (Decline) {
    if (Trigger == TriggerUser && Cancelled) {
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
    TRACE_FAILURE("StartRecovery", EFI_ABORTED);
    return EFI_ABORTED;
  }
  Status = RunAtApplicationLevel(Trigger, Mode, RequestData);
  // A failed application request is shown by the administrator's retry screen at the next boot;
  // the other kinds tell the user now.
  if (EFI_ERROR(Status) && Trigger != TriggerApplication) {
    ShowRecoveryFailed(Trigger);
  }
  return Status;
}
