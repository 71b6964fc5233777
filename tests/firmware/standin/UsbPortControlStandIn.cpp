/*
 * Keeps USB port group values in memory and offers them through a port control protocol on a
 * handle of its own. Values written for a group are read back with bit 0 added where the group
 * counts as present; the device query gives the same answer for any device.
 */
#include "UsbPortControlStandIn.h"

#include "platform/lib/Globals.h"
#include "platform/services/UsbPortControl.h"

namespace {

constexpr UINTN GROUPS = 19;
// The global switch, the six sides, group 7 and group 18.
constexpr UINT32 PRESENT_GROUPS = 0x7F | (1u << 7) | (1u << 18);

constinit UINT16 mGroups[GROUPS] = {};
constinit USB_DEVICE_FILTER mFilter = nullptr;

EFI_STATUS EFIAPI RegisterDeviceFilter(USB_DEVICE_FILTER Filter) {
  if (Filter == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mFilter = Filter;
  return EFI_SUCCESS;
}

// Every device sits on a front port that the platform lets the stack use.
EFI_STATUS EFIAPI QueryDevicePort(VOID *Device, UINT32 *Group, BOOLEAN *FirstFlag, BOOLEAN *SecondFlag) {
  (VOID) Device;
  if (Group == nullptr || FirstFlag == nullptr || SecondFlag == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Group = 1;
  *FirstFlag = FALSE;
  *SecondFlag = TRUE;
  return EFI_SUCCESS;
}

UINT16 EFIAPI GetPortGroup(UINT8 Group) {
  if (Group >= GROUPS) {
    return 0;
  }
  // The present bit is added on reading only, so the stored value stays as written: 0x10 in group
  // 7 reads as 0x11, in group 8 as 0x10.
  return static_cast<UINT16>(mGroups[Group] | ((PRESENT_GROUPS >> Group) & 1));
}

EFI_STATUS EFIAPI SetPortGroup(UINT16 Value, UINT8 Group) {
  if (Group >= GROUPS) {
    return EFI_INVALID_PARAMETER;
  }
  mGroups[Group] = Value;
  return EFI_SUCCESS;
}

constinit USB_PORT_CONTROL_PROTOCOL mService = {RegisterDeviceFilter, QueryDevicePort, GetPortGroup, SetPortGroup};

} // namespace

EFI_STATUS InstallUsbPortControlStandIn() {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &USB_PORT_CONTROL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mService);
}
