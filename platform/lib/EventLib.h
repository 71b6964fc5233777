// How a driver hangs its handlers on the firmware: events in a group, ReadyToBoot
// events, protocol notifications and marker protocols.
// Every event made here lives for the boot unless its handler closes it.
#pragma once

#include "ServiceLookup.h"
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
