/*
 * Publishes a boot flow service whose display step only counts its calls, and keeps a record of
 * the events around it. Control runs through a chain of protocol notifications: the arrival of the
 * message-text service leads OnDisplayDriverIn to watch for the flow and install it, and that
 * installation triggers RunDisplayStep. The notifications write straight into the one static
 * record, whose address is what gets installed, so a reader of the protocol sees live counts.
 */
#include "BootFlowStandIn.h"

#include "platform/lib/Globals.h"
#include "platform/services/DisplayCheckServices.h"
#include "platform/services/DisplayPlatformServices.h"
#include "tests/firmware/StandInLoadOptions.h"

namespace {

constinit BOOT_FLOW_PROTOCOL mBootFlow = {};
constinit KX_BOOT_FLOW_RECORD_PROTOCOL mRecord = {};
constinit EFI_EVENT mDisplayDriverIn = nullptr;

EFI_STATUS EFIAPI PlatformDisplayStep() {
  mRecord.PlatformStepCalls++;
  return EFI_SUCCESS;
}

// Runs after the display driver's own notification for the flow's service: both are notified by
// the one installation at the same level, the driver's first, since it registered first.
VOID EFIAPI RunDisplayStep(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  // Closing the event makes this a one-shot: a later installation under the flow's GUID does not
  // run the step again.
  gBS->CloseEvent(Event);
  // OnDisplayDriverIn stored PlatformDisplayStep in this field, so a different pointer here means
  // somebody has replaced it.
  mRecord.DisplayStepWrapped = mBootFlow.DisplayStep != PlatformDisplayStep ? TRUE : FALSE;
  mRecord.DisplayStepRuns++;
  (VOID) mBootFlow.DisplayStep();
}

VOID EFIAPI CountPciCommandSet(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  mRecord.PciCommandSetSignals++;
}

VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  ++*static_cast<UINT32 *>(Context);
}

// The counter's address travels as the event's context, so it must outlive the event; the callers
// pass fields of the static record.
EFI_STATUS CountGroup(const EFI_GUID *Group, UINT32 *Counter) {
  EFI_EVENT Event = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, Counter, Group, &Event);
}

EFI_STATUS Watch(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Registration = nullptr;
  Status = gBS->RegisterProtocolNotify(Protocol, *Event, &Registration);
  if (EFI_ERROR(Status)) {
    // A failed registration leaves no event behind, and the caller's handle goes back to null.
    gBS->CloseEvent(*Event);
    *Event = nullptr;
  }
  return Status;
}

VOID EFIAPI OnDisplayDriverIn(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  VOID *Service = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&VIDEO_MESSAGE_TEXT_PROTOCOL_GUID, nullptr, &Service))) {
    return; // the registration's first signal, before any installation
  }
  gBS->CloseEvent(Event);
  mDisplayDriverIn = nullptr;
  EFI_EVENT StepEvent = nullptr;
  // The watch has to stand before the installation below, because that installation is what
  // signals it.
  if (EFI_ERROR(Watch(&BOOT_FLOW_PROTOCOL_GUID, RunDisplayStep, &StepEvent))) {
    return;
  }
  // The step is set before the service becomes visible, so whoever wraps it finds a real function
  // to call on.
  mBootFlow.DisplayStep = PlatformDisplayStep;
  EFI_HANDLE Handle = nullptr;
  (VOID) gBS->InstallProtocolInterface(&Handle, &BOOT_FLOW_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mBootFlow);
}

} // namespace

EFI_STATUS InstallBootFlowStandIn() {
  // Started anew, the stand-in starts with a clean record (the host tests start it once a test).
  mBootFlow = {};
  mRecord = {};
  EFI_EVENT CommandEvent = nullptr;
  EFI_STATUS Status = Watch(&PCI_COMMAND_SET_GUID, CountPciCommandSet, &CommandEvent);
  if (!EFI_ERROR(Status)) {
    Status = CountGroup(&EFI_END_OF_DXE_EVENT_GROUP_GUID, &mRecord.EndOfDxeSignals);
  }
  if (!EFI_ERROR(Status)) {
    Status = CountGroup(&EFI_EVENT_GROUP_READY_TO_BOOT, &mRecord.ReadyToBootSignals);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Watch(&VIDEO_MESSAGE_TEXT_PROTOCOL_GUID, OnDisplayDriverIn, &mDisplayDriverIn);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &KX_BOOT_FLOW_RECORD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mRecord);
}
