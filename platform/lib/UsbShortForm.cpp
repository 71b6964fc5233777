// USB short forms: a load option may name a USB device by what it is (class node) or by its
// identity (WWID node) instead of by the ports it hangs from.
#include "platform/lib/DebugTrace.h"
#include "platform/uefi/PciIo.h"
#include "platform/uefi/UsbIo.h"
#include "BootManager.h"
#include "DevicePathLib.h"
#include "Globals.h"
#include "Memory.h"
#include "Owners.h"
#include "SafeString.h"

namespace {

constexpr UINT16 AnyId = 0xFFFF;
constexpr UINT8 AnyCode = 0xFF;
// A WWID node keeps at most the last this many characters of the serial number.
constexpr UINTN WwidSerialMax = 64;

// The wildcard counts only on the node's side: a device that itself reports 0xFFFF does not match
// a node asking for another ID.
BOOLEAN IdMatches(UINT16 Wanted, UINT16 Actual) { return Wanted == AnyId || Wanted == Actual ? TRUE : FALSE; }
BOOLEAN CodeMatches(UINT8 Wanted, UINT8 Actual) { return Wanted == AnyCode || Wanted == Actual ? TRUE : FALSE; }

// A device of class 0 leaves its class to its interfaces, so the interface's codes count then.
BOOLEAN MatchesClass(EFI_USB_IO_PROTOCOL *UsbIo, const USB_CLASS_DEVICE_PATH *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) || !IdMatches(Node->VendorId, Device.IdVendor) ||
      !IdMatches(Node->ProductId, Device.IdProduct)) {
    return FALSE;
  }
  UINT8 Class = Device.DeviceClass;
  UINT8 SubClass = Device.DeviceSubClass;
  UINT8 Protocol = Device.DeviceProtocol;
  // For example, a node asking for class 8 matches a device of class 0 whose interface reports
  // class 8. All three codes are replaced together, so device and interface codes are never mixed.
  if (Class == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface{};
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
      return FALSE;
    }
    Class = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }
  return CodeMatches(Node->DeviceClass, Class) && CodeMatches(Node->DeviceSubClass, SubClass) &&
                 CodeMatches(Node->DeviceProtocol, Protocol)
             ? TRUE
             : FALSE;
}

// The serial number in the device's first language; a device without one has an empty serial.
PoolPtr<CHAR16> SerialNumber(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 StringIndex) {
  // Index 0 means the device has no such string. One zeroed character makes an empty string, which
  // MatchesWwid can tell from the null pointer that stands for a failed read.
  if (StringIndex == 0) {
    return PoolPtr<CHAR16>(static_cast<CHAR16 *>(AllocateZeroPool(sizeof(CHAR16))));
  }
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  // TableSize is in bytes, so it must cover at least one language ID before Languages[0] is read.
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize)) || Languages == nullptr ||
      TableSize < sizeof(UINT16)) {
    return PoolPtr<CHAR16>();
  }
  PoolPtr<CHAR16> Serial;
  if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[0], StringIndex, Serial.out()))) {
    return PoolPtr<CHAR16>();
  }
  return Serial;
}

// The node holds the tail of the serial number: all of it, or its last WwidSerialMax characters.
// Characters after the first NUL in the node are padding.
BOOLEAN SerialMatches(const USB_WWID_DEVICE_PATH *Node, const CHAR16 *Serial) {
  // The stored characters follow the fixed part of the node. Nodes are packed one after another
  // and may start at an odd address, hence the unaligned reads.
  const auto *Stored = reinterpret_cast<const UINT8 *>(Node) + sizeof(USB_WWID_DEVICE_PATH);
  // MatchesNode has already checked that the node is at least as long as the structure, so the
  // subtraction cannot wrap. An odd byte at the end is dropped by the division.
  UINTN StoredLength = (DevicePathNodeLength(&Node->Header) - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  for (UINTN Index = 0; Index < StoredLength; Index++) {
    if (ReadUnaligned16(Stored + Index * sizeof(CHAR16)) == 0) {
      StoredLength = Index;
      break;
    }
  }
  const UINTN SerialLength = StrLen(Serial);
  const UINTN Tail = Min(SerialLength, WwidSerialMax);
  // The lengths must agree exactly, so a node holding just a few final characters does not match a
  // longer serial. With a 70-character serial, Tail is 64 and the loop compares characters 6 to
  // 69.
  if (StoredLength != Tail) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Tail; Index++) {
    if (ReadUnaligned16(Stored + Index * sizeof(CHAR16)) != static_cast<UINT16>(Serial[SerialLength - Tail + Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Unlike MatchesClass, this knows no wildcards: 0xFFFF in the node is compared like any other ID.
// The interface number matters because a device with several interfaces can have a USB I/O handle
// for each of them.
BOOLEAN MatchesWwid(EFI_USB_IO_PROTOCOL *UsbIo, const USB_WWID_DEVICE_PATH *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface)) || Node->VendorId != Device.IdVendor ||
      Node->ProductId != Device.IdProduct || Node->InterfaceNumber != Interface.InterfaceNumber) {
    return FALSE;
  }
  PoolPtr<CHAR16> Serial(SerialNumber(UsbIo, Device.StrSerialNumber));
  return Serial && SerialMatches(Node, Serial.get()) ? TRUE : FALSE;
}

// The node comes from a load option: it must be long enough for the fields read from it.
BOOLEAN MatchesNode(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (IsDevicePathNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH))) {
    return MatchesClass(UsbIo, reinterpret_cast<const USB_CLASS_DEVICE_PATH *>(Node));
  }
  if (IsDevicePathNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH))) {
    return MatchesWwid(UsbIo, reinterpret_cast<const USB_WWID_DEVICE_PATH *>(Node));
  }
  return FALSE;
}

// UsbNode must be one of Path's own nodes; the bytes before it are the prefix a device must have.
BOOLEAN NodeOffset(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *UsbNode, UINTN *Offset) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // Nodes are compared by address, so an equal copy held elsewhere is not accepted. If UsbNode
    // is the first node the offset is 0, and the prefix then rules out no USB location.
    if (Node == UsbNode) {
      *Offset = static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) - reinterpret_cast<const UINT8 *>(Path));
      return TRUE;
    }
  }
  return FALSE;
}

// The prefix must fit within the nodes before the end node, whose header is taken off the size: a
// 30-byte path can match a prefix of at most 26 bytes. Size 0 is ruled out first because the
// unsigned subtraction would wrap.
BOOLEAN StartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix, UINTN PrefixSize) {
  const UINTN Size = GetDevicePathSize(Path);
  return Size != 0 && Size - sizeof(EFI_DEVICE_PATH_PROTOCOL) >= PrefixSize && CompareMem(Path, Prefix, PrefixSize) == 0
             ? TRUE
             : FALSE;
}

BOOLEAN IsUsbHostController(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_PCI_IO_PROTOCOL_GUID, &Interface))) {
    return FALSE;
  }
  auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
  UINT8 ClassCode[3] = {}; // programming interface, subclass, base class
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(ClassCode), ClassCode))) {
    return FALSE;
  }
  // The programming interface in ClassCode[0] is left out of the test, so every kind of USB
  // controller passes.
  return ClassCode[2] == PCI_CLASS_SERIAL && ClassCode[1] == PCI_CLASS_SERIAL_USB ? TRUE : FALSE;
}

} // namespace

VOID DevicePathArray::reset() {
  for (UINTN Index = 0; Index < Count_; Index++) {
    FreeAndClear(Paths_[Index]);
  }
  FreeAndClear(Paths_);
  Count_ = 0;
}

// Takes ownership of the array and the paths in it, which reset later frees. Paths must not be the
// array already held, as that one is freed first.
VOID DevicePathArray::adopt(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count) {
  reset();
  Paths_ = Paths;
  Count_ = Count;
}

// Can only lower the count. Slots cut off are no longer visited by reset, so they must already be
// null.
VOID DevicePathArray::shrink(UINTN Count) { Count_ = Min(Count_, Count); }

// Builds one full path for each USB device that lies under the prefix and fits UsbNode. FullPaths
// owns the results, and a failure after the argument check leaves it empty.
EFI_STATUS ExpandUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *UsbNode,
                                  DevicePathArray *FullPaths) {
  UINTN PrefixSize = 0;
  // The order of the tests matters: NodeOffset walks Path up to its end node, so Path must first
  // be known to be well formed.
  if (FullPaths == nullptr || !IsDevicePathValid(Path, 0) || !NodeOffset(Path, UsbNode, &PrefixSize)) {
    TRACE_FAILURE("ExpandUsbShortFormPath", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Path must not be one of the paths FullPaths holds, since they are freed here while Path is
  // still needed below.
  FullPaths->reset();
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_USB_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ExpandUsbShortFormPath", Status);
    return Status;
  }
  auto *Paths = static_cast<EFI_DEVICE_PATH_PROTOCOL **>(AllocateZeroPool(Count * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Paths == nullptr) {
    TRACE_FAILURE("ExpandUsbShortFormPath", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Found = 0;
  // Ownership passes before the slots are filled, so a reset after a failed append also frees the
  // paths built so far.
  FullPaths->adopt(Paths, Count); // unused slots stay null, which frees as nothing
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handles[Index]);
    VOID *UsbIo = nullptr;
    if (!StartsWith(DevicePath, Path, PrefixSize) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_USB_IO_PROTOCOL_GUID, &UsbIo)) ||
        !MatchesNode(static_cast<EFI_USB_IO_PROTOCOL *>(UsbIo), UsbNode)) {
      continue;
    }
    // The device's own path stands in for everything up to and including UsbNode; the nodes after
    // it, such as a file path, are kept.
    Paths[Found] = AppendDevicePath(DevicePath, NextDevicePathNode(UsbNode));
    if (Paths[Found] == nullptr) {
      FullPaths->reset();
      TRACE_FAILURE("ExpandUsbShortFormPath", EFI_OUT_OF_RESOURCES);
      return EFI_OUT_OF_RESOURCES;
    }
    // Found moves on only after a match, which packs the results at the front: matches at handles
    // 1 and 4 of 5 fill slots 0 and 1, and shrink(2) drops three null slots.
    Found++;
  }
  if (Found == 0) {
    FullPaths->reset();
    TRACE_FAILURE("ExpandUsbShortFormPath", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  FullPaths->shrink(Found);
  return EFI_SUCCESS;
}

// Offers Path to each USB host controller as the remaining device path, so that the bus driver can
// look for the device it names. The connect is not recursive.
EFI_STATUS ConnectUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0)) {
    TRACE_FAILURE("ConnectUsbShortFormPath", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConnectUsbShortFormPath", Status);
    return Status;
  }
  // Stays the answer when no handle is a USB host controller or none of them connects.
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (IsUsbHostController(Handles[Index]) &&
        !EFI_ERROR(
            gBS->ConnectController(Handles[Index], nullptr, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), FALSE))) {
      // The loop goes on after a success, because the short form does not tell which controller
      // the device hangs from.
      Status = EFI_SUCCESS;
    }
  }
  return Status;
}
