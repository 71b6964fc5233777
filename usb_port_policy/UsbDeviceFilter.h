// The filter the USB stack consults before it uses an interface of a device.
#pragma once

#include "platform/services/UsbPortControl.h"

inline constexpr UINT8 USB_CLASS_HID = 3;
inline constexpr UINT8 USB_CLASS_HUB = 9;

BOOLEAN EFIAPI UsbDeviceFilter(USB_PORT_CONTROL_PROTOCOL *Source, UINTN Reserved,
                               const EFI_USB_INTERFACE_DESCRIPTOR *Interface, VOID *Device);
