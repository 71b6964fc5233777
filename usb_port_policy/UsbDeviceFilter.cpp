#include "UsbDeviceFilter.h"

#include "PortGroupValue.h"
#include "UsbPortPolicyState.h"

BOOLEAN EFIAPI UsbDeviceFilter(USB_PORT_CONTROL_PROTOCOL *Source, UINTN Reserved,
                               const EFI_USB_INTERFACE_DESCRIPTOR *Interface, VOID *Device) {
  (VOID) Reserved;
  BOOLEAN OptionsSet = gUsbPortPolicy.ControlOptionsSet;
  // Without an interface descriptor the device is judged by its port alone.
  UINT8 Class = Interface == nullptr ? 0 : Interface->InterfaceClass;
  if (!OptionsSet && Class == USB_CLASS_HID) {
    return TRUE; // keyboards and mice keep working unless the control options ask otherwise
  }
  // The answers start cleared: a source that fails without writing them must not leave the
  // decision to whatever the stack held.
  UINT32 Group = 0;
  BOOLEAN FirstFlag = FALSE;
  BOOLEAN SecondFlag = FALSE;
  EFI_STATUS Status = (Source == nullptr || Source->QueryDevicePort == nullptr)
                          ? EFI_NOT_FOUND
                          : Source->QueryDevicePort(Device, &Group, &FirstFlag, &SecondFlag);
  if (EFI_ERROR(Status) && !FirstFlag) {
    return TRUE;
  }
  if (Group > USB_GROUP_FURTHER && Group != USB_GROUP_18) {
    return TRUE;
  }
  BOOLEAN Result = Class == USB_CLASS_HUB ? TRUE : (SecondFlag ? TRUE : FALSE);
  if (OptionsSet && FirstFlag) {
    return FALSE;
  }
  return Result;
}
