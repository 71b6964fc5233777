/*
 * Asks the firmware's handle database whether a protocol is present, absent, or installed as a
 * bare marker on an expected number of handles. The first two checks locate one instance by GUID,
 * while the marker check lists all handles and passes each to CheckMarkerHandle. They only query
 * the database and install nothing, so a result holds for the moment of the call.
 */
#include "ProtocolChecks.h"

#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"

namespace {

// A marker means something only by being there: an interface behind it, or other protocols
// sharing its handle, would make it an ordinary protocol that components could start to rely on.
VOID CheckMarkerHandle(EFI_HANDLE Handle, const EFI_GUID *Marker, CheckOutcome *Outcome) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, Marker, &Interface);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"HandleProtocol on a located handle", Status);
    return;
  }
  if (Interface != nullptr) {
    Fail(Outcome, u"marker installed with an interface at 0x%lx", reinterpret_cast<UINTN>(Interface));
    return;
  }
  PoolPtr<EFI_GUID *> Protocols;
  UINTN Count = 0;
  Status = gBS->ProtocolsPerHandle(Handle, Protocols.out(), &Count);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"ProtocolsPerHandle", Status);
    return;
  }
  // HandleProtocol has already found the marker on this handle, so a count of 1 means that the
  // marker is the one protocol there.
  if (Count != 1) {
    Fail(Outcome, u"the marker's handle carries %lu protocols", Count);
  }
}

} // namespace

VOID CheckProtocolInstalled(const RunnerContext &Context, const VOID *Protocol, CheckOutcome *Outcome) {
  (VOID) Context;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(static_cast<const EFI_GUID *>(Protocol), nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"not installed", Status);
    return;
  }
  // A marker fails here although it is installed, because its interface is null;
  // CheckMarkerHandles is the check for those.
  if (Interface == nullptr) {
    Fail(Outcome, u"installed without an interface");
  }
}

VOID CheckProtocolAbsent(const RunnerContext &Context, const VOID *Protocol, CheckOutcome *Outcome) {
  (VOID) Context;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(static_cast<const EFI_GUID *>(Protocol), nullptr, &Interface);
  // Only the status decides, so a protocol installed with a null interface still counts as
  // present. An error other than EFI_NOT_FOUND does not prove absence and fails as well.
  if (!EFI_ERROR(Status)) {
    Fail(Outcome, u"installed, interface at 0x%lx", reinterpret_cast<UINTN>(Interface));
  } else if (Status != EFI_NOT_FOUND) {
    FailStatus(Outcome, u"LocateProtocol", Status);
  }
}

VOID CheckMarkerHandles(const RunnerContext &Context, const VOID *Expectation, CheckOutcome *Outcome) {
  (VOID) Context;
  auto *Expected = static_cast<const MarkerExpectation *>(Expectation);
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Expected->Marker, nullptr, &Count, Handles.out());
  // No handle at all is a valid answer, not an error: it becomes a count of 0, so an expectation
  // of 0 handles passes and the loop below has nothing to visit.
  if (Status == EFI_NOT_FOUND) {
    Count = 0;
  } else if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"LocateHandleBuffer", Status);
    return;
  }
  if (Count != Expected->Handles) {
    Fail(Outcome, u"on %lu handles, expected %lu", Count, Expected->Handles);
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CheckMarkerHandle(Handles[Index], Expected->Marker, Outcome);
  }
}
