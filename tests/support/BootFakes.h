// Stand-ins for the devices boot tests need beside the simulator's own: a USB interface, a PCI
// function that answers for its class code, a firmware volume and a network boot device. Each
// keeps its protocol first, so a member finds its object from This.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pi/FirmwareVolume.h"
#include "platform/uefi/LoadFile.h"
#include "platform/uefi/PciIo.h"
#include "platform/uefi/UsbIo.h"
#include "platform/lib/Memory.h"
#include "support/BootPathBytes.h"

namespace bootfakes {

// One USB interface as the bus driver presents it: its descriptors and its serial number string.
struct FakeUsbDevice {
  EFI_USB_IO_PROTOCOL Protocol{};
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  std::u16string Serial;
  // 0x0409 is US English in the USB language list. GetLanguages reports it, and GetString answers
  // for no other.
  UINT16 Language = 0x0409;

  // Fills in what a reader of the descriptors checks first: lengths, descriptor types (1 for a
  // device, 4 for an interface) and ids. Everything else stays zero until one of the With methods
  // sets it.
  FakeUsbDevice(UINT16 Vendor, UINT16 Product, UINT8 Class, UINT8 SubClass, UINT8 Protocol_) {
    Device.Length = sizeof(Device);
    Device.DescriptorType = 1;
    Device.IdVendor = Vendor;
    Device.IdProduct = Product;
    Device.DeviceClass = Class;
    Device.DeviceSubClass = SubClass;
    Device.DeviceProtocol = Protocol_;
    Interface.Length = sizeof(Interface);
    Interface.DescriptorType = 4;
    Protocol.UsbGetDeviceDescriptor = GetDevice;
    Protocol.UsbGetInterfaceDescriptor = GetInterface;
    Protocol.UsbGetStringDescriptor = GetString;
    Protocol.UsbGetSupportedLanguages = GetLanguages;
  }
  // Returns the object so that calls can be chained. A copy works as well, because the protocol
  // holds only static functions and each finds its data from the This it is given.
  FakeUsbDevice &WithInterface(UINT8 Number, UINT8 Class, UINT8 SubClass, UINT8 Protocol_) {
    Interface.InterfaceNumber = Number;
    Interface.InterfaceClass = Class;
    Interface.InterfaceSubClass = SubClass;
    Interface.InterfaceProtocol = Protocol_;
    return *this;
  }
  FakeUsbDevice &WithSerial(std::u16string Text) {
    Serial = std::move(Text);
    // In USB a string index of zero means there is no string, so a device with a serial number
    // needs some other index. GetString compares against this same field.
    Device.StrSerialNumber = 3;
    return *this;
  }

  static FakeUsbDevice *Of(EFI_USB_IO_PROTOCOL *This) { return reinterpret_cast<FakeUsbDevice *>(This); }
  static EFI_STATUS EFIAPI GetDevice(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
    *Out = Of(This)->Device;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInterface(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Out) {
    *Out = Of(This)->Interface;
    return EFI_SUCCESS;
  }
  // The table is the Language field itself, so it lives as long as the device and the caller must
  // not free it. Size counts bytes, which makes 2 for the one entry.
  static EFI_STATUS EFIAPI GetLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
    *Table = &Of(This)->Language;
    *Size = sizeof(UINT16);
    return EFI_SUCCESS;
  }
  // Hands out a pool copy with its terminator, which the caller must free. A serial of "ABC" takes
  // (3 + 1) * 2 = 8 bytes.
  static EFI_STATUS EFIAPI GetString(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index, CHAR16 **String) {
    FakeUsbDevice *Self = Of(This);
    if (Language != Self->Language || Index != Self->Device.StrSerialNumber) {
      return EFI_NOT_FOUND;
    }
    *String = static_cast<CHAR16 *>(AllocateCopyPool((Self->Serial.size() + 1) * sizeof(CHAR16), Self->Serial.c_str()));
    return *String != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
};
static_assert(offsetof(FakeUsbDevice, Protocol) == 0);

// A PCI function that answers configuration reads of its class code.
struct FakePciFunction {
  EFI_PCI_IO_PROTOCOL Protocol{};
  UINT8 ClassCode[3]; // programming interface, subclass, base class

  // The arguments run from base class down, while the array follows the order in configuration
  // space, lowest offset first: 0x0C, 0x03, 0x30 is stored as 0x30, 0x03, 0x0C.
  FakePciFunction(UINT8 BaseClass, UINT8 SubClass, UINT8 Interface) : ClassCode{Interface, SubClass, BaseClass} {
    Protocol.Pci.Read = Read;
  }
  static EFI_STATUS EFIAPI Read(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                VOID *Buffer) {
    auto *Self = reinterpret_cast<FakePciFunction *>(This);
    // Only byte reads lying wholly within the three class code bytes are answered. Two bytes from
    // the last of them would end at offset + 4 and are refused.
    if (Width != EfiPciIoWidthUint8 || Offset < PCI_CLASSCODE_OFFSET || Offset + Count > PCI_CLASSCODE_OFFSET + 3) {
      return EFI_UNSUPPORTED;
    }
    std::memcpy(Buffer, Self->ClassCode + (Offset - PCI_CLASSCODE_OFFSET), Count);
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(FakePciFunction, Protocol) == 0);

// Turns a GUID into a map key, as EFI_GUID has no ordering of its own. The length is given because
// the bytes may include zeros. Tests must fill Files with keys made the same way.
inline std::string Key(const EFI_GUID &Guid) {
  return std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
}

// A firmware volume holding files by name GUID, each with or without a PE32 section.
struct FakeFirmwareVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  struct File {
    std::vector<UINT8> Whole;
    // Left unset, the file has no PE32 section and ReadSection answers EFI_NOT_FOUND. An empty
    // vector would count as a section that is present.
    std::optional<std::vector<UINT8>> Pe32;
  };
  std::map<std::string, File> Files;

  FakeFirmwareVolume() {
    Protocol.ReadFile = ReadFile;
    Protocol.ReadSection = ReadSection;
  }
  static FakeFirmwareVolume *Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
    return reinterpret_cast<FakeFirmwareVolume *>(const_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(This));
  }
  // Shared end of both reads. A null Buffer only asks for the size; otherwise the caller receives
  // a pool copy to free. Size is set first, so it is filled in even when the allocation fails.
  static EFI_STATUS Give(const std::vector<UINT8> &Bytes, VOID **Buffer, UINTN *Size) {
    *Size = Bytes.size();
    if (Buffer == nullptr) {
      return EFI_SUCCESS;
    }
    *Buffer = AllocateCopyPool(Bytes.size(), Bytes.data());
    return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name, VOID **Buffer,
                                    UINTN *Size, EFI_FV_FILETYPE *Type, EFI_FV_FILE_ATTRIBUTES *Attributes,
                                    UINT32 *Authentication) {
    auto Found = Of(This)->Files.find(Key(*Name));
    if (Found == Of(This)->Files.end()) {
      return EFI_NOT_FOUND;
    }
    *Type = 0x09;
    *Attributes = 0;
    *Authentication = 0;
    return Give(Found->second.Whole, Buffer, Size);
  }
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                       UINT32 *Authentication) {
    auto Found = Of(This)->Files.find(Key(*Name));
    // The end test must come first, since Found may be dereferenced only after it. Just the first
    // PE32 section, instance 0, exists.
    if (Found == Of(This)->Files.end() || Type != EFI_SECTION_PE32 || Instance != 0 || !Found->second.Pe32) {
      return EFI_NOT_FOUND;
    }
    *Authentication = 0;
    return Give(*Found->second.Pe32, Buffer, Size);
  }
};
static_assert(offsetof(FakeFirmwareVolume, Protocol) == 0);

// A network boot device: it answers for the path that follows its own, once asked its size.
struct FakeLoadFile {
  EFI_LOAD_FILE_PROTOCOL Protocol{Load};
  std::vector<UINT8> Image;
  // Holds the path bytes of the latest call, and a call that only asks for the size overwrites it
  // too.
  std::vector<UINT8> AskedFor;
  BOOLEAN AskedBootPolicy = FALSE;

  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy,
                                UINTN *Size, VOID *Buffer) {
    auto *Self = reinterpret_cast<FakeLoadFile *>(This);
    Self->AskedFor = bootpath::BytesOf(Path);
    Self->AskedBootPolicy = BootPolicy;
    // Follows the two-call pattern of the load file protocol: a null or too small buffer gets the
    // needed size and EFI_BUFFER_TOO_SMALL, and the caller tries again. With a 256-byte image and
    // Size at 128, Size comes back as 256 and nothing is copied.
    if (Buffer == nullptr || *Size < Self->Image.size()) {
      *Size = Self->Image.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Self->Image.data(), Self->Image.size());
    *Size = Self->Image.size();
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(FakeLoadFile, Protocol) == 0);

} // namespace bootfakes
