#include "RequestDataFetch.h"

#include "FirmwareMessage.h"
#include "RecoveryState.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

EFI_STATUS FetchRecoveryRequestData() {
  PoolPtr<RecoveryEventRecord> Record = AllocateZeroed<RecoveryEventRecord>();
  if (!Record) {
    TRACE_FAILURE("FetchRecoveryRequestData", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = sizeof(RecoveryEventRecord);
  EFI_STATUS Status = SendFirmwareMessage(FIRMWARE_FETCH_REQUEST_DATA, Record.get(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FetchRecoveryRequestData", Status);
    return Status;
  }
  // An answer of another size is a record of another layout: its first bytes mean nothing here.
  if (Size != sizeof(RecoveryEventRecord)) {
    TRACE_FAILURE("FetchRecoveryRequestData", EFI_BAD_BUFFER_SIZE);
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem(RecoveryRequestData, Record->RecoveryRequestData, sizeof(RecoveryRequestData));
  return EFI_SUCCESS;
}

VOID EFIAPI OnEndOfDxeFetchRequestData(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  (VOID) FetchRecoveryRequestData(); // a failed fetch leaves the request data all zero
}
