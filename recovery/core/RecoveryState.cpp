/*
 * Defines the driver-wide recovery state with its start values, and closes the two ReadyToBoot
 * events through one helper that works on the globals themselves.
 */
#include "RecoveryState.h"

#include "platform/lib/Globals.h"

IMAGE_STATE(RecoveryCore) constinit UINT8 RecoveryRequestData[RECOVERY_REQUEST_DATA_SIZE] = {};
IMAGE_STATE(RecoveryCore) constinit UINT8 ArmedMarkerMissing = 0;
IMAGE_STATE(RecoveryCore) constinit EFI_HII_HANDLE MainStringPackage = nullptr;
IMAGE_STATE(RecoveryCore) constinit EFI_EVENT ApplicationTriggerEvent = nullptr;
IMAGE_STATE(RecoveryCore) constinit EFI_EVENT PendingTriggerEvent = nullptr;
IMAGE_STATE(RecoveryCore) constinit UINT8 PendingTriggerValue = 0;
IMAGE_STATE_REGISTER(RecoveryCore);

namespace {

// Takes the handle by reference: the null it stores makes a repeated close skip an event already
// closed.
VOID CloseTrigger(EFI_EVENT &Trigger) {
  if (Trigger != nullptr) {
    gBS->CloseEvent(Trigger);
    Trigger = nullptr;
  }
}

} // namespace

VOID CloseReadyToBootTriggers() {
  CloseTrigger(ApplicationTriggerEvent);
  CloseTrigger(PendingTriggerEvent);
}
