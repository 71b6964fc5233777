/*
 * Finds the setup formset in two steps, first the service and then the handle for the formset's
 * GUID, tracing each miss under its own name so the two can be told apart.
 */
#include "SetupFormset.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/UsbPortControl.h"

EFI_HII_HANDLE FindSetupFormsetHandle() {
  FORMSET_HANDLE_PROTOCOL *Formsets = LocateService<FORMSET_HANDLE_PROTOCOL>();
  if (Formsets == nullptr || Formsets->GetFormsetHandle == nullptr) {
    TRACE_FAILURE("LocateFormsetHandleService", EFI_NOT_FOUND);
    return nullptr;
  }
  EFI_HII_HANDLE Handle = Formsets->GetFormsetHandle(&USB_SETUP_FORMSET_GUID);
  if (Handle == nullptr) {
    TRACE_FAILURE("GetFormsetHandle", EFI_NOT_FOUND);
  }
  return Handle;
}
