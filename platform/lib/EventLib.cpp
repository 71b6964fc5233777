/*
 * Registers callbacks and markers with the firmware through gST and gBS, so InitializeDriverLib
 * must have run first. Failures are traced and handed back as a status. NotifyOnInstall alone
 * keeps its event from the caller.
 */
#include "EventLib.h"

#include "Globals.h"
#include "Owners.h"
#include "platform/lib/DebugTrace.h"

namespace {

// The major version fills the upper 16 bits: 2u << 16 is 0x00020000, above 1.10's 0x0001000A.
constexpr UINT32 EFI_2_00_SYSTEM_TABLE_REVISION = 2u << 16;

} // namespace

EFI_STATUS CreateGroupEvent(const EFI_GUID *Group, EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event) {
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, Group, Event);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CreateGroupEvent", Status);
  }
  return Status;
}

EFI_STATUS CreateReadyToBootEvent(EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event) {
  // Checked before CreateGroupEvent, because an older boot services table ends before the
  // CreateEventEx entry.
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    TRACE_FAILURE("CreateReadyToBootEvent", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  return CreateGroupEvent(&EFI_EVENT_GROUP_READY_TO_BOOT, Notify, Event);
}

EFI_STATUS NotifyOnInstall(const EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify) {
  EventHandle Event;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Notify, nullptr, Event.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("NotifyOnInstall", Status);
    return Status;
  }
  // The registration key is dropped, so Notify cannot use it to locate the new instance.
  VOID *Registration = nullptr;
  Status = gBS->RegisterProtocolNotify(Protocol, Event.get(), &Registration);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("NotifyOnInstall", Status);
    return Status; // the event goes with the failed registration
  }
  (VOID) Event.release(); // the firmware holds it for the rest of the boot
  return EFI_SUCCESS;
}

EFI_STATUS InstallMarkerProtocol(const EFI_GUID *Marker) {
  // The new handle stays local; others find the marker by its GUID.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, Marker, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("InstallMarkerProtocol", Status);
  }
  return Status;
}
