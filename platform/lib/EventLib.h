// How the recovery driver hangs its handlers on the firmware: events in a group, ReadyToBoot
// events, protocol notifications and marker protocols, and how it finds the services it calls.
// Every event made here lives for the boot unless its handler closes it.
#pragma once

#include "platform/uefi/SystemTable.h"

// A notify-signal event at TPL_CALLBACK in Group, without context.
[[nodiscard]] EFI_STATUS CreateGroupEvent(const EFI_GUID *Group, EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event);
// The same in the ReadyToBoot group. Firmware older than UEFI 2.0 has no event groups to offer:
// EFI_UNSUPPORTED, and the trigger stays unarmed.
[[nodiscard]] EFI_STATUS CreateReadyToBootEvent(EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event);
// Runs Notify at Tpl whenever Protocol is installed from now on; an instance that is there already
// does not count.
[[nodiscard]] EFI_STATUS NotifyOnInstall(const EFI_GUID *Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify);
// Installs Marker with a null interface on a new handle.
[[nodiscard]] EFI_STATUS InstallMarkerProtocol(const EFI_GUID *Marker);
// The protocol can be located (a marker's null interface counts).
BOOLEAN ProtocolPresent(const EFI_GUID *Protocol);

// Finds the service Protocol names. The locate status when it is not there; EFI_NOT_FOUND for one
// installed without an interface, which has nothing to call. *Interface is null on failure.
[[nodiscard]] EFI_STATUS LocateServiceInterface(const EFI_GUID *Protocol, VOID **Interface);

template <typename T> [[nodiscard]] EFI_STATUS LocateService(const EFI_GUID *Protocol, T **Service) {
  return LocateServiceInterface(Protocol, reinterpret_cast<VOID **>(Service));
}

// The same for callers to whom a missing service is simply no service: null then.
template <typename T> T *LocateService(const EFI_GUID *Protocol) {
  T *Service = nullptr;
  return EFI_ERROR(LocateService(Protocol, &Service)) ? nullptr : Service;
}
