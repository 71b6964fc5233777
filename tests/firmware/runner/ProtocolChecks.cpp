#include "ProtocolChecks.h"

#include "platform/lib/Globals.h"

VOID CheckProtocolInstalled(const RunnerContext &Context, const VOID *Protocol, CheckOutcome *Outcome) {
  (VOID) Context;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(static_cast<const EFI_GUID *>(Protocol), nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"not installed", Status);
    return;
  }
  if (Interface == nullptr) {
    Fail(Outcome, u"installed without an interface");
  }
}
