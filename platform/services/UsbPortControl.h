// The platform's USB port control service and the two setup services the USB port driver works
// with: the lookup of the setup formset's HII handle, and the protocol whose installation tells
// drivers that setup's texts should be refreshed (installed when the language changes).
#pragma once

#include "platform/uefi/Hii.h"
#include "platform/uefi/UsbIo.h"

inline constexpr EFI_GUID USB_PORT_CONTROL_PROTOCOL_GUID = {
    0x5b4cb5fd, 0x42f4, 0x27a0, {0xcc, 0xeb, 0xd9, 0xa2, 0x8e, 0x6b, 0x91, 0xfc}};

struct USB_PORT_CONTROL_PROTOCOL;

// Asked by the USB stack before it uses an interface of a device: TRUE lets it use the interface.
// Source is the service that consults the filter; the second argument carries nothing the filter
// needs.
typedef BOOLEAN(EFIAPI *USB_DEVICE_FILTER)(IN USB_PORT_CONTROL_PROTOCOL *Source, IN UINTN Reserved,
                                           IN const EFI_USB_INTERFACE_DESCRIPTOR *Interface, IN VOID *Device);

// Port groups are numbered 0 (the global switch), 1-6 (the sides of the chassis, front, rear, left,
// right, top, bottom) and 7 and 18 (two further groups). A group value is 16 bits: bit 0 present,
// bit 1 enabled, bit 2 set in side values, bits 3-11 ports 1-9, bits 12-15 zero.
struct USB_PORT_CONTROL_PROTOCOL {
  EFI_STATUS(EFIAPI *RegisterDeviceFilter)(IN USB_DEVICE_FILTER Filter);
  // Which group the port of Device belongs to, and two flags of the platform's own meaning.
  EFI_STATUS(EFIAPI *QueryDevicePort)
  (IN VOID *Device, OUT UINT32 *Group, OUT BOOLEAN *FirstFlag, OUT BOOLEAN *SecondFlag);
  UINT16(EFIAPI *GetPortGroup)(IN UINT8 Group);
  EFI_STATUS(EFIAPI *SetPortGroup)(IN UINT16 Value, IN UINT8 Group);
};
static_assert(sizeof(USB_PORT_CONTROL_PROTOCOL) == 4 * sizeof(VOID *));
EFI_PROTOCOL_GUID_OF(USB_PORT_CONTROL_PROTOCOL, USB_PORT_CONTROL_PROTOCOL_GUID);

inline constexpr EFI_GUID FORMSET_HANDLE_PROTOCOL_GUID = {
    0x456d3ac5, 0xcaf0, 0x4e4a, {0xa0, 0x6c, 0x9e, 0xbe, 0x60, 0xd3, 0xc5, 0xf1}};

// Gives the HII handle of a formset the setup driver owns, or null when it has none of that GUID.
struct FORMSET_HANDLE_PROTOCOL {
  EFI_HII_HANDLE(EFIAPI *GetFormsetHandle)(IN const EFI_GUID *FormsetGuid);
};
EFI_PROTOCOL_GUID_OF(FORMSET_HANDLE_PROTOCOL, FORMSET_HANDLE_PROTOCOL_GUID);

// The setup formset that holds the USB port form.
inline constexpr EFI_GUID USB_SETUP_FORMSET_GUID = {
    0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}};

// Installed by setup whenever its texts are to be taken again in the current language.
inline constexpr EFI_GUID SETUP_STRINGS_REFRESH_PROTOCOL_GUID = {
    0x90a19065, 0x70ef, 0x4521, {0xbe, 0x9a, 0x76, 0xb2, 0x9f, 0x56, 0x9e, 0x89}};
