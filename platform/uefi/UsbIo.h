// The USB I/O protocol of one USB interface, with the descriptors the drivers read through it.
#pragma once

#include "SystemTable.h"

inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = {
    0x2b2f68d6, 0x0cd2, 0x44cf, {0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75}};

#pragma pack(push, 1)
// Mirrors the 18 bytes a device sends, so fields keep their wire order and little-endian form.
// One-byte packing is set for the whole group of descriptors.
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal: 0x0210 reads as 2.10, not as 528.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // An index to pass to UsbGetStringDescriptor, not text. Zero means the device has no such
  // string, so test for it before asking.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrSerialNumber) == 16);

// TotalLength counts this header plus the interface and endpoint descriptors that follow it on the
// wire, while the struct itself holds the 9-byte header alone.
struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  // Index of the string describing the configuration; the number that selects it is
  // ConfigurationValue.
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  // Leaves out the default control endpoint 0, so an interface may report zero.
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  // Another string index, where zero means none; the number of the interface is InterfaceNumber.
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 gives the direction and the low four bits the number: 0x81 is IN endpoint 1, 0x01 is OUT
  // endpoint 1.
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
// Without packing, the 16-bit member would round the size up to 8.
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);
#pragma pack(pop)

struct EFI_USB_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL *This,
                                                             OUT EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL *This,
                                                             OUT EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL *This,
                                                                OUT EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex is a position from 0 to NumEndpoints - 1, not an EndpointAddress: 0x81 would be
// out of range.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL *This, IN UINT8 EndpointIndex,
                                                               OUT EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
// *String is a NUL-terminated pool buffer the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL *This, IN UINT16 LangID,
                                                             IN UINT8 StringID, OUT CHAR16 **String);
// *LangIDTable belongs to the protocol; *TableSize is in bytes.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGES)(IN EFI_USB_IO_PROTOCOL *This, OUT UINT16 **LangIDTable,
                                                               OUT UINT16 *TableSize);
// Resets the whole device, so the other interfaces of the same device are affected as well.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(IN EFI_USB_IO_PROTOCOL *This);

// The transfer members are kept as slots: nothing here moves data over USB.
struct EFI_USB_IO_PROTOCOL {
  // Six untyped pointers take up 6 * 8 = 48 bytes, which puts UsbGetDeviceDescriptor at its ABI
  // offset. To call one, give it a proper function type without moving it.
  VOID *UsbControlTransfer;
  VOID *UsbBulkTransfer;
  VOID *UsbAsyncInterruptTransfer;
  VOID *UsbSyncInterruptTransfer;
  VOID *UsbIsochronousTransfer;
  VOID *UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGES UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
// The size check guards the number of slots, and the two offset checks guard their order around
// the descriptor calls.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * 8);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80);
EFI_PROTOCOL_GUID_OF(EFI_USB_IO_PROTOCOL, EFI_USB_IO_PROTOCOL_GUID);
