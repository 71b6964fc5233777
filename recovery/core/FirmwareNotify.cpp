/*
 * Reports recovery events to the firmware and resets the platform when the outcome calls for it.
 * NotifyFirmware sends a record and reads the handler's wish for a reset from the same record;
 * CancelRecovery turns to the cancel service first and reports through NotifyFirmware only once
 * that has succeeded.
 */
#include "FirmwareNotify.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/EventLib.h"
#include "FirmwareMessage.h"
#include "RecoveryState.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

EFI_STATUS NotifyFirmware(UINT8 FunctionCode, const UINT8 *RequestData, UINT32 Trigger) {
  // Zeroed, so absent request data travels as zeros and a reset byte that is set afterwards came
  // from the handler.
  PoolPtr<RecoveryEventRecord> Record = AllocateZeroed<RecoveryEventRecord>();
  if (!Record) {
    TRACE_FAILURE("NotifyFirmware", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  if (RequestData != nullptr) {
    CopyMem(Record->RecoveryRequestData, RequestData, sizeof(Record->RecoveryRequestData));
  }
  Record->TriggerKind = static_cast<UINT8>(Trigger);
  Record->ArmedMarkerMissing = ArmedMarkerMissing;
  UINTN Size = sizeof(RecoveryEventRecord);
  EFI_STATUS Status = SendFirmwareMessage(FunctionCode, Record.get(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("NotifyFirmware", Status);
  }
  if (!EFI_ERROR(Status) && Record->ResetRequest != 0) {
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  return Status;
}

EFI_STATUS CancelRecovery(UINT32 Trigger) {
  RECOVERY_CANCEL_PROTOCOL *Cancel = nullptr;
  EFI_STATUS Status = LocateService(&Cancel);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CancelRecovery", Status);
    return Status;
  }
  Status = Cancel->Cancel();
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CancelRecovery", Status);
    return Status;
  }
  Status = NotifyFirmware(FIRMWARE_RECOVERY_CANCELLED, RecoveryRequestData, Trigger);
  // The warm reset waits until the firmware has taken the cancellation. If the firmware asked for
  // a reset itself, the cold one in NotifyFirmware comes first.
  if (!EFI_ERROR(Status)) {
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
  return Status;
}
