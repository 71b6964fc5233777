#include "SetupFormset.h"

#include "platform/lib/ServiceLookup.h"
#include "platform/services/UsbPortControl.h"

EFI_HII_HANDLE FindSetupFormsetHandle() {
  FORMSET_HANDLE_PROTOCOL *Formsets = LocateService<FORMSET_HANDLE_PROTOCOL>();
  if (Formsets == nullptr || Formsets->GetFormsetHandle == nullptr) {
    return nullptr;
  }
  return Formsets->GetFormsetHandle(&USB_SETUP_FORMSET_GUID);
}
