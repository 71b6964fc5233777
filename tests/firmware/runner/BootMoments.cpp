#include "BootMoments.h"

#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"

namespace {

// Members of a group are notified by signalling any event of the group; the runner's own member
// needs a notification function to exist, and has nothing to do in it.
VOID EFIAPI IgnoreGroupSignal(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}

} // namespace

VOID CheckEventGroupSignals(const RunnerContext &Context, const VOID *EventGroup, CheckOutcome *Outcome) {
  (VOID) Context;
  EventHandle Event;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreGroupSignal, nullptr,
                                         static_cast<const EFI_GUID *>(EventGroup), Event.out());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"CreateEventEx", Status);
    return;
  }
  // The members' notifications run before SignalEvent returns: the runner is at TPL_APPLICATION,
  // below their TPL_CALLBACK.
  Status = gBS->SignalEvent(Event.get());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"SignalEvent", Status);
  }
}
