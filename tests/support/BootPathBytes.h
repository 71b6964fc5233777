// Device paths for boot tests, written node by node as the bytes a load option or a handle holds,
// and the handles that carry them.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SystemTable.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"

namespace bootpath {

class PathBytes {
public:
  PathBytes &Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Payload) {
    const UINT16 Length = static_cast<UINT16>(4 + Payload.size());
    Body_.insert(Body_.end(), {Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)});
    Body_.insert(Body_.end(), Payload.begin(), Payload.end());
    return *this;
  }
  PathBytes &Pci(UINT8 Device, UINT8 Function) { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device}); }
  PathBytes &Acpi() { return Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
  PathBytes &Sata(UINT8 Port) { return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {Port, 0, 0xFF, 0xFF, 0, 0}); }
  PathBytes &Usb(UINT8 Port, UINT8 Interface = 0) { return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {Port, Interface}); }
  PathBytes &UsbClass(UINT16 Vendor, UINT16 Product, UINT8 Class, UINT8 SubClass, UINT8 Protocol) {
    return Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP,
                {Lo(Vendor), Hi(Vendor), Lo(Product), Hi(Product), Class, SubClass, Protocol});
  }
  PathBytes &UsbWwid(UINT16 Interface, UINT16 Vendor, UINT16 Product, const std::u16string &Serial) {
    std::vector<UINT8> Payload{Lo(Interface), Hi(Interface), Lo(Vendor), Hi(Vendor), Lo(Product), Hi(Product)};
    AppendText(Payload, Serial);
    return Node(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, Payload);
  }
  // A partition node; an MBR signature fills the first four bytes of the signature field.
  PathBytes &HardDrive(UINT32 Number, UINT64 Start, UINT64 Size, const std::vector<UINT8> &Signature, UINT8 MbrType,
                       UINT8 SignatureType) {
    std::vector<UINT8> Payload;
    AppendLe(Payload, Number, 4);
    AppendLe(Payload, Start, 8);
    AppendLe(Payload, Size, 8);
    std::vector<UINT8> Field(16, 0);
    std::copy_n(Signature.begin(), std::min<size_t>(16, Signature.size()), Field.begin());
    Payload.insert(Payload.end(), Field.begin(), Field.end());
    Payload.push_back(MbrType);
    Payload.push_back(SignatureType);
    return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Payload);
  }
  PathBytes &GptPartition(UINT32 Number, UINT8 GuidByte) {
    return HardDrive(Number, 2048, 4096, std::vector<UINT8>(16, GuidByte), MBR_TYPE_EFI_PARTITION_TABLE_HEADER,
                     SIGNATURE_TYPE_GUID);
  }
  PathBytes &MbrPartition(UINT32 Number, UINT32 DiskSignature) {
    return HardDrive(Number, 2048, 4096,
                     {static_cast<UINT8>(DiskSignature), static_cast<UINT8>(DiskSignature >> 8),
                      static_cast<UINT8>(DiskSignature >> 16), static_cast<UINT8>(DiskSignature >> 24)},
                     MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR);
  }
  PathBytes &File(const std::u16string &Name) {
    std::vector<UINT8> Payload;
    AppendText(Payload, Name + u'\0');
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Payload);
  }
  PathBytes &MemoryMapped(UINT64 Start, UINT64 End) {
    std::vector<UINT8> Payload;
    AppendLe(Payload, EfiMemoryMappedIO, 4);
    AppendLe(Payload, Start, 8);
    AppendLe(Payload, End, 8);
    return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, Payload);
  }
  PathBytes &FvFile(const EFI_GUID &Name) {
    std::vector<UINT8> Payload(sizeof(EFI_GUID));
    std::memcpy(Payload.data(), &Name, sizeof(EFI_GUID));
    return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Payload);
  }
  PathBytes &Bbs(UINT16 DeviceType) {
    return Node(BBS_DEVICE_PATH, BBS_BBS_DP, {Lo(DeviceType), Hi(DeviceType), 0, 0, 'D', 0});
  }
  PathBytes &Append(const PathBytes &Other) {
    Body_.insert(Body_.end(), Other.Body_.begin(), Other.Body_.end());
    return *this;
  }

  // The nodes without the end node, and the whole path.
  const std::vector<UINT8> &Body() const { return Body_; }
  std::vector<UINT8> Bytes() const {
    std::vector<UINT8> All = Body_;
    All.insert(All.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return All;
  }
  // A pool copy, for the calls that take ownership of a path.
  EFI_DEVICE_PATH_PROTOCOL *PoolCopy() const {
    const std::vector<UINT8> All = Bytes();
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(All.size(), All.data()));
  }

private:
  static UINT8 Lo(UINT16 Value) { return static_cast<UINT8>(Value); }
  static UINT8 Hi(UINT16 Value) { return static_cast<UINT8>(Value >> 8); }
  static void AppendLe(std::vector<UINT8> &Out, UINT64 Value, int Bytes) {
    for (int Index = 0; Index < Bytes; Index++) {
      Out.push_back(static_cast<UINT8>(Value >> (8 * Index)));
    }
  }
  static void AppendText(std::vector<UINT8> &Out, const std::u16string &Text) {
    for (char16_t Character : Text) {
      Out.push_back(static_cast<UINT8>(Character));
      Out.push_back(static_cast<UINT8>(Character >> 8));
    }
  }
  std::vector<UINT8> Body_;
};

// The bytes of a path given to or returned by the code under test; empty for a null or malformed
// path, so a broken result fails the comparison instead of running off its buffer.
inline std::vector<UINT8> BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *At = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(At, At + GetDevicePathSize(Path));
}

// Handles a test puts in the protocol database, each with a device path the set keeps alive.
class HandleSet {
public:
  explicit HandleSet(EFI_BOOT_SERVICES *BootServices) : BootServices_(BootServices) {}
  EFI_HANDLE Add(const PathBytes &Path, std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols = {}) {
    Paths_.push_back(Path.Bytes());
    EFI_HANDLE Handle = nullptr;
    BootServices_->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            Paths_.back().data());
    for (auto &[Guid, Interface] : Protocols) {
      BootServices_->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
    }
    return Handle;
  }

private:
  EFI_BOOT_SERVICES *BootServices_;
  std::deque<std::vector<UINT8>> Paths_;
};

} // namespace bootpath
