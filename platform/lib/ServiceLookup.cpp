/*
 * Wraps LocateProtocol in two questions: ProtocolPresent goes by the status alone, while
 * LocateServiceInterface also turns a null interface into a failure, so success yields something
 * callable.
 */
#include "ServiceLookup.h"

#include "Globals.h"

BOOLEAN ProtocolPresent(const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->LocateProtocol(Protocol, nullptr, &Interface)) ? FALSE : TRUE;
}

EFI_STATUS LocateServiceInterface(const EFI_GUID *Protocol, VOID **Interface) {
  EFI_STATUS Status = gBS->LocateProtocol(Protocol, nullptr, Interface);
  if (EFI_ERROR(Status)) {
    *Interface = nullptr;
    return Status;
  }
  return *Interface == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}
