// Byte builders for the boot-option tests: device-path nodes, EFI_LOAD_OPTION variables with or
// without the vendor trailer, the maker's 104-byte order records, and the simulator's variables.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/uefi/BootVariables.h"
#include "platform/uefi/DevicePath.h"
#include "platform/services/KxVariables.h"
#include "platform/uefi/SystemTable.h"
#include "platform/host/Simulator.h"
#include "recovery/boot/RecoveryBoot.h"

namespace boot_bytes {

using Bytes = std::vector<UINT8>;

// Builds boot variables as raw bytes, so that a test can store malformed data as easily as valid
// data and later compare what is left byte for byte. Nodes are joined by Path, wrapped by
// LoadOptionBytes and stored under a BootName by PutBootOption; order lists go in through
// PutBootOrder and PutKx and come back through BootOrderOf and KxOf. Multi-byte values are written
// low byte first. TestOption takes the other route and has InitLoadOption build a record in
// memory, with no variable involved.
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// From must not be To itself, because a vector cannot insert a range of its own elements.
inline void Append(Bytes &To, const Bytes &From) { To.insert(To.end(), From.begin(), From.end()); }
inline void Append16(Bytes &To, UINT16 Value) {
  To.push_back(static_cast<UINT8>(Value));
  To.push_back(static_cast<UINT8>(Value >> 8));
}
inline void Append32(Bytes &To, UINT32 Value) {
  Append16(To, static_cast<UINT16>(Value));
  Append16(To, static_cast<UINT16>(Value >> 16));
}

// The length field counts the four header bytes too: the 7-byte payload of UsbClassNode gives 11,
// stored as 0B 00.
inline Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Payload = {}) {
  Bytes Out{Type, SubType};
  Append16(Out, static_cast<UINT16>(4 + Payload.size()));
  Append(Out, Payload);
  return Out;
}
inline Bytes EndNode() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE); }
inline Bytes PciNode(UINT8 Function = 0, UINT8 Device = 0x14) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}
inline Bytes UsbNode(UINT8 Port = 1) { return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {Port, 0}); }
inline Bytes UsbClassNode() {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF, 0xFF, 0xFF, 8, 6, 0x50});
}
inline Bytes SataNode() { return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {0, 0, 0xFF, 0xFF, 0, 0}); }
// The zeros only fill the node to its standard size: 33 bytes and the header make 37 here, and the
// two IP nodes below come to 27 and 60.
inline Bytes MacNode() { return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Bytes(33, 0)); }
inline Bytes Ipv4Node() { return Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Bytes(23, 0)); }
inline Bytes Ipv6Node() { return Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, Bytes(56, 0)); }
inline Bytes UriNode() { return Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, {'h', 't', 't', 'p'}); }
// The payload is the device type, a zero status and a lone terminator as an empty description, so
// the node is 9 bytes long.
inline Bytes BbsNode(UINT16 DeviceType) {
  Bytes Payload;
  Append16(Payload, DeviceType);
  Append16(Payload, 0);
  Payload.push_back(0);
  return Node(BBS_DEVICE_PATH, BBS_BBS_DP, Payload);
}
inline Bytes FileNode(const std::u16string &Name) {
  Bytes Payload;
  for (char16_t Character : Name) {
    Append16(Payload, Character);
  }
  // The terminator belongs to the node and counts in its length: the 21 characters of
  // \EFI\BOOT\BOOTX64.EFI take 44 bytes with it, 48 with the header.
  Append16(Payload, 0);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Payload);
}

// Nodes followed by the end node.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &Each : Nodes) {
    Append(Out, Each);
  }
  Append(Out, EndNode());
  return Out;
}
inline Bytes DiskFilePath() { return Path({PciNode(), SataNode(), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}); }

inline Bytes Utf16z(const std::u16string &Text) {
  Bytes Out;
  for (char16_t Character : Text) {
    Append16(Out, Character);
  }
  Append16(Out, 0);
  return Out;
}

// An EFI_LOAD_OPTION: header, description, path list, optional data. FilePathListLength is the
// path's size unless given.
inline Bytes LoadOptionBytes(UINT32 Attributes, const std::u16string &Description, const Bytes &PathList,
                             const Bytes &Optional = {}, int FilePathListLength = -1) {
  Bytes Out;
  Append32(Out, Attributes);
  // A length given by the caller is stored unchecked, so a test can declare a path longer or
  // shorter than the bytes that follow.
  Append16(Out, static_cast<UINT16>(FilePathListLength < 0 ? PathList.size() : FilePathListLength));
  Append(Out, Utf16z(Description));
  Append(Out, PathList);
  // Optional data have no length field of their own; they are whatever remains after the path
  // list, so they must come last.
  Append(Out, Optional);
  return Out;
}

// Passed as Optional, these eight bytes end the option, with the tag in the last four.
inline Bytes Trailer(UINT32 VendorFlags) {
  Bytes Out;
  Append32(Out, VendorFlags);
  Append32(Out, KX_VENDOR_TAG);
  return Out;
}

inline std::u16string BootName(UINT16 Number) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  // Takes the highest digit first and always yields four: 0x1A becomes Boot001A.
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Name += Digits[(Number >> Shift) & 0xF];
  }
  return Name;
}

inline void PutBootOption(sim::Simulator &Sim, UINT16 Number, const Bytes &Data) {
  Sim.Variables.Put(BootName(Number), EFI_GLOBAL_VARIABLE, NV_BS_RT, Data);
}
inline void PutBootOrder(sim::Simulator &Sim, const std::vector<UINT16> &Numbers) {
  Bytes Data;
  for (UINT16 Number : Numbers) {
    Append16(Data, Number);
  }
  Sim.Variables.Put(EFI_BOOT_ORDER_VARIABLE_NAME, EFI_GLOBAL_VARIABLE, NV_BS_RT, Data);
}
// A missing BootOrder also gives an empty list, so a test that cares about deletion must ask
// Exists.
inline std::vector<UINT16> BootOrderOf(sim::Simulator &Sim) {
  std::vector<UINT16> Numbers;
  if (auto Stored = Sim.Variables.Get(EFI_BOOT_ORDER_VARIABLE_NAME, EFI_GLOBAL_VARIABLE)) {
    // Stops before an odd last byte: five bytes give two numbers.
    for (size_t Offset = 0; Offset + 1 < Stored->Data.size(); Offset += 2) {
      Numbers.push_back(static_cast<UINT16>(Stored->Data[Offset] | Stored->Data[Offset + 1] << 8));
    }
  }
  return Numbers;
}

// A maker's order list: entries (option number, enabled) in entry order, Order as given.
struct KxOrderEntry {
  UINT16 Number;
  UINT8 Enabled;
};
// Order holds one-based positions in Entries, not option numbers. Both lists must fit the record's
// arrays; unused slots stay zero.
inline Bytes KxOrderBytes(const std::vector<KxOrderEntry> &Entries, const std::vector<UINT8> &Order,
                          UINT8 KindEnabled = 1, int Count = -1) {
  Bytes Out(sizeof(KxBootOrderRecord), 0);
  // Count may contradict Entries, which lets a test store entries beyond the declared count or a
  // count that is too high.
  const UINT16 InUse = static_cast<UINT16>(Count < 0 ? Entries.size() : Count);
  Out[0] = static_cast<UINT8>(InUse);
  Out[1] = static_cast<UINT8>(InUse >> 8);
  for (size_t Index = 0; Index < Order.size(); Index++) {
    Out[offsetof(KxBootOrderRecord, Order) + Index] = Order[Index];
  }
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    Out[offsetof(KxBootOrderRecord, OptionNumbers) + 2 * Index] = static_cast<UINT8>(Entries[Index].Number);
    Out[offsetof(KxBootOrderRecord, OptionNumbers) + 2 * Index + 1] = static_cast<UINT8>(Entries[Index].Number >> 8);
    Out[offsetof(KxBootOrderRecord, EntryEnabled) + Index] = Entries[Index].Enabled;
  }
  Out[offsetof(KxBootOrderRecord, KindEnabled)] = KindEnabled;
  return Out;
}
inline Bytes KxBootOptionsBytes(UINT8 Class1BootEnabled, UINT8 UsbBootEnabled) {
  return Bytes{0, 0, 0, 0, Class1BootEnabled, UsbBootEnabled, 0, 0};
}
inline void PutKx(sim::Simulator &Sim, const std::u16string &Name, const Bytes &Data) {
  Sim.Variables.Put(Name, KX_VARIABLE_GUID, NV_BS_RT, Data);
}
// A missing variable and an empty one both come back as empty bytes.
inline Bytes KxOf(sim::Simulator &Sim, const std::u16string &Name) {
  auto Stored = Sim.Variables.Get(Name, KX_VARIABLE_GUID);
  return Stored ? Stored->Data : Bytes{};
}

// A record built through InitLoadOption, freed when the test's scope ends.
class TestOption {
public:
  // PathBytes needs its end node, because the path is passed on without a size. A constructor
  // cannot return the result, so tests check Status before they use Option.
  TestOption(const Bytes &PathBytes, UINT32 Attributes = LOAD_OPTION_ACTIVE, const Bytes &Optional = {},
             UINTN Number = LOAD_OPTION_NUMBER_UNASSIGNED, const std::u16string &Description = u"Test option") {
    const Bytes Empty;
    Status =
        InitLoadOption(&Option, Number, LoadOptionTypeBoot, Attributes, Description.c_str(),
                       reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathBytes.data()),
                       Optional.empty() ? nullptr : Optional.data(), static_cast<UINT32>(Optional.size()), nullptr);
  }
  // A copy would hold the same pointers, and both destructors would free them.
  TestOption(const TestOption &) = delete;
  TestOption &operator=(const TestOption &) = delete;
  ~TestOption() { FreeLoadOption(&Option); }

  // Zeroed first, so that the destructor never passes indeterminate values to FreeLoadOption, even
  // after a failed InitLoadOption.
  LoadOption Option{};
  EFI_STATUS Status = EFI_SUCCESS;
};

} // namespace boot_bytes
