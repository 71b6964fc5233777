/*
 * Passes the fixed labels to the protected-label service, on a direct call or from the handler for
 * the service's arrival.
 */
#include "ProtectedLabels.h"

#include "platform/lib/EventLib.h"
#include "platform/services/VolumePolicy.h"
#include "platform/lib/SafeString.h"

namespace {

constexpr const CHAR16 *PROTECTED_LABELS[] = {u"KX_AED", u"TM_AED"};

} // namespace

EFI_STATUS RegisterProtectedLabels() {
  auto *Labels = LocateService<PROTECTED_LABEL_PROTOCOL>();
  if (Labels == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16 *Label : PROTECTED_LABELS) {
    // The length includes the terminating null, so "KX_AED" is registered with 7. A label that
    // fails does not keep the next from being tried.
    Status = Labels->RegisterLabel(Label, StrLen(Label) + 1);
  }
  return Status;
}

VOID EFIAPI OnProtectedLabelServiceInstalled(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  (VOID) RegisterProtectedLabels();
}
