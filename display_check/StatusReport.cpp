// The driver's status codes. Error-screen components downstream key on the caller ID, so every
// code carries the driver's file GUID; nothing but progress and error codes is ever sent.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"

namespace {

IMAGE_STATE(DisplayCheck) constinit EFI_STATUS_CODE_PROTOCOL *StatusCodeService = nullptr;

BOOLEAN IsReportedType(EFI_STATUS_CODE_TYPE Type) {
  EFI_STATUS_CODE_TYPE Kind = Type & EFI_STATUS_CODE_TYPE_MASK;
  return Kind == EFI_PROGRESS_CODE || Kind == EFI_ERROR_CODE;
}

} // namespace

IMAGE_STATE_REGISTER(DisplayCheck);

EFI_STATUS ReportDisplayStatus(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  if (!IsReportedType(Type)) {
    TRACE_FAILURE("ReportDisplayStatus.Type", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS_CODE_PROTOCOL *Service = nullptr;
  if (EFI_STATUS Status = LocateServiceOnce(StatusCodeService, &Service); EFI_ERROR(Status)) {
    TRACE_FAILURE("ReportDisplayStatus.Locate", Status);
    return EFI_UNSUPPORTED; // looked up again on the next report
  }
  return Service->ReportStatusCode(Type, Value, 0, &DISPLAY_CHECK_FILE_GUID, nullptr);
}

VOID ReportProgress(EFI_STATUS_CODE_VALUE Value) { (VOID) ReportDisplayStatus(EFI_PROGRESS_CODE, Value); }
