/*
 * Simulates PCI configuration space as one byte array per function, reached by two routes. The
 * memory window decodes an address into a function and register, while the PCI I/O callbacks
 * recover the function from their This pointer and go through its Owner. Both work on the same
 * Config bytes, and writes from either end in RecordWrite, which feeds the list and the timeline.
 * Functions are added first and then published by Install, which can run again after more are
 * added. Two helpers at the end build device paths and option-ROM images as raw bytes.
 */
#include "PciBus.h"

#include <cstring>
#include <stdexcept>

#include "InstallOn.h"

namespace sim {

namespace {

// The cast holds only while Protocol sits at offset 0 of PciFunction.
PciFunction &FunctionOf(EFI_PCI_IO_PROTOCOL *This) { return *reinterpret_cast<PciFunction *>(This); }

// Callers must test for 0 before using the result, since they also divide by it in their alignment
// check.
UINTN WidthBytes(EFI_PCI_IO_PROTOCOL_WIDTH Width) {
  switch (Width) {
  case EfiPciIoWidthUint8:
    return 1;
  case EfiPciIoWidthUint16:
    return 2;
  case EfiPciIoWidthUint32:
    return 4;
  case EfiPciIoWidthUint64:
    return 8;
  default:
    return 0; // FIFO and fill forms are not modelled
  }
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  PciFunction &Function = FunctionOf(This);
  return Function.Owner->ConfigRead(Function, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID *Buffer) {
  PciFunction &Function = FunctionOf(This);
  return Function.Owner->ConfigWrite(Function, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The segment is reported as 0 because a PciFunction stores only bus, device and function.
  PciFunction &Self = FunctionOf(This);
  *Segment = 0;
  *Bus = Self.Bus;
  *Device = Self.Device;
  *Function = Self.Function;
  return EFI_SUCCESS;
}

// Lowest byte first, whatever the host's byte order: 0x8086 at offset 0 is stored as 86 80. A
// range outside the vector throws std::out_of_range through at().
void PutLittleEndian(std::vector<UINT8> &Bytes, UINTN Offset, UINT64 Value, UINTN Width) {
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes.at(Offset + Index) = static_cast<UINT8>(Value >> (8 * Index));
  }
}

UINT64 GetLittleEndian(const std::vector<UINT8> &Bytes, UINTN Offset, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    Value |= static_cast<UINT64>(Bytes.at(Offset + Index)) << (8 * Index);
  }
  return Value;
}

} // namespace

UINT16 PciFunction::Read16(UINTN Offset) const { return static_cast<UINT16>(GetLittleEndian(Config, Offset, 2)); }
UINT32 PciFunction::Read32(UINTN Offset) const { return static_cast<UINT32>(GetLittleEndian(Config, Offset, 4)); }
void PciFunction::Write16(UINTN Offset, UINT16 Value) { PutLittleEndian(Config, Offset, Value, 2); }
void PciFunction::Write32(UINTN Offset, UINT32 Value) { PutLittleEndian(Config, Offset, Value, 4); }

// Links the new entry at the tail, so the list keeps the order of the calls. After adding 0x40 and
// then 0x50, byte 0x34 holds 0x40, byte 0x41 holds 0x50 and byte 0x51 holds 0. Offset must not be
// in the list already, or the entry would end up pointing at itself, and Body has to fit between
// Offset + 2 and the end of the space.
void PciFunction::AddCapability(UINT8 Offset, UINT8 Id, const std::vector<UINT8> &Body) {
  Config.at(Offset) = Id;
  Config.at(Offset + 1) = 0;
  std::copy(Body.begin(), Body.end(), Config.begin() + Offset + 2);
  Config[0x06] |= 0x10; // the status register announces a capability list
  if (Config[0x34] == 0) {
    Config[0x34] = Offset;
    return;
  }
  UINT8 Last = Config[0x34];
  // A next pointer of 0 marks the tail, which is why the new entry's own pointer is cleared before
  // this walk.
  while (Config.at(Last + 1) != 0) {
    Last = Config[Last + 1];
  }
  Config[Last + 1] = Offset;
}

// The window handlers capture this, so the bus must outlive any use of Io that can reach them.
PciBus::PciBus(Timeline &Log, IoSpace &Io) : Log_(Log) {
  Io.MapMmio(
      PCI_EXPRESS_WINDOW_BASE, PCI_EXPRESS_WINDOW_SIZE,
      [this](UINTN Address, UINTN Width) { return ReadWindow(Address, Width); },
      [this](UINTN Address, UINTN Width, UINT64 Value) { WriteWindow(Address, Width, Value); });
}

PciFunction &PciBus::Add(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 VendorId, UINT16 DeviceId, UINT8 BaseClass,
                         UINT8 SubClass, UINT8 Interface) {
  // Device has 5 bits and function 3 in a window address, so larger numbers would alias another
  // function. A duplicate location would never be reached, as Find returns the first match.
  if (Device > 31 || Function > 7 || Find(Bus, Device, Function) != nullptr) {
    throw std::invalid_argument("a PCI function is added once, at a valid location");
  }
  // Each function is allocated on its own so that its address survives growth of Functions_;
  // returned references and the installed Protocol pointer depend on that.
  auto Added = std::make_unique<PciFunction>();
  Added->Owner = this;
  Added->Bus = Bus;
  Added->Device = Device;
  Added->Function = Function;
  // These go straight into Config, so setting up the identity leaves no entry in Writes_ or on the
  // timeline.
  Added->Write16(0x00, VendorId);
  Added->Write16(0x02, DeviceId);
  Added->Write8(0x09, Interface);
  Added->Write8(0x0A, SubClass);
  Added->Write8(0x0B, BaseClass);
  Added->Protocol.Pci.Read = PciRead;
  Added->Protocol.Pci.Write = PciWrite;
  Added->Protocol.GetLocation = GetLocation;
  Functions_.push_back(std::move(Added));
  return *Functions_.back();
}

EFI_STATUS PciBus::Install(EFI_BOOT_SERVICES *BootServices) {
  for (auto &Function : Functions_) {
    // A set Handle marks a function as installed, which makes a repeated call skip it.
    if (Function->Handle != nullptr) {
      continue;
    }
    // RomImage points into Rom's own storage, so Rom must not be resized afterwards. It is filled
    // in before the protocol becomes visible to drivers.
    if (!Function->Rom.empty()) {
      Function->Protocol.RomImage = Function->Rom.data();
      Function->Protocol.RomSize = Function->Rom.size();
    }
    // A null handle asks the boot services for a new one; the device path below then joins the
    // protocol on that same handle.
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = BootServices->InstallProtocolInterface(&Handle, &EFI_PCI_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                               &Function->Protocol);
    // An error ends the walk at once, and functions installed before it keep their handles.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!Function->Path.empty()) {
      Status = BootServices->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                      Function->Path.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Function->Handle = Handle;
  }
  return EFI_SUCCESS;
}

PciFunction *PciBus::Find(UINT8 Bus, UINT8 Device, UINT8 Function) {
  for (auto &Candidate : Functions_) {
    if (Candidate->Bus == Bus && Candidate->Device == Device && Candidate->Function == Function) {
      return Candidate.get();
    }
  }
  return nullptr;
}

UINT64 PciBus::ReadWindow(UINTN Address, UINTN Width) {
  UINTN Offset = Address - PCI_EXPRESS_WINDOW_BASE;
  // Address 0xF0108010 has offset 0x108010, which is bus 1, device 1, function 0, register 0x010.
  PciFunction *Function = Find(static_cast<UINT8>(Offset >> 20), (Offset >> 15) & 0x1F, (Offset >> 12) & 7);
  UINTN Register = Offset & 0xFFF;
  // Also covers an access running past the function's 4 KiB, which would otherwise make at()
  // throw.
  if (Function == nullptr || Register + Width > PCI_FUNCTION_CONFIG_SIZE) {
    return Width == 8 ? ~0ULL : (1ULL << (8 * Width)) - 1; // no function there: the bus reads all ones
  }
  // FailConfigReads is not consulted here; it affects only reads through PCI I/O.
  return GetLittleEndian(Function->Config, Register, Width);
}

void PciBus::WriteWindow(UINTN Address, UINTN Width, UINT64 Value) {
  UINTN Offset = Address - PCI_EXPRESS_WINDOW_BASE;
  PciFunction *Function = Find(static_cast<UINT8>(Offset >> 20), (Offset >> 15) & 0x1F, (Offset >> 12) & 7);
  UINTN Register = Offset & 0xFFF;
  // A write that reaches no function is dropped and leaves no record.
  if (Function == nullptr || Register + Width > PCI_FUNCTION_CONFIG_SIZE) {
    return;
  }
  // Config is plain storage: every register takes the written value, with no read-only or
  // write-one-to-clear bits.
  PutLittleEndian(Function->Config, Register, Value, Width);
  RecordWrite(*Function, static_cast<UINT32>(Register), Width, Value, false);
}

EFI_STATUS PciBus::ConfigRead(PciFunction &Function, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                              VOID *Buffer) {
  UINTN Bytes = WidthBytes(Width);
  if (Buffer == nullptr || Bytes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Function.FailConfigReads) {
    return EFI_DEVICE_ERROR;
  }
  // Count is bounded first so that Bytes * Count cannot overflow. One 32-bit read at 0xFFC ends
  // exactly at 0x1000 and passes, while two are refused.
  if (Offset % Bytes != 0 || Count > PCI_FUNCTION_CONFIG_SIZE || Offset + Bytes * Count > PCI_FUNCTION_CONFIG_SIZE) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Buffer, Function.Config.data() + Offset, Bytes * Count);
  return EFI_SUCCESS;
}

EFI_STATUS PciBus::ConfigWrite(PciFunction &Function, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                               const VOID *Buffer) {
  UINTN Bytes = WidthBytes(Width);
  if (Buffer == nullptr || Bytes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Offset % Bytes != 0 || Count > PCI_FUNCTION_CONFIG_SIZE || Offset + Bytes * Count > PCI_FUNCTION_CONFIG_SIZE) {
    return EFI_UNSUPPORTED;
  }
  const auto *Source = static_cast<const UINT8 *>(Buffer);
  // Each element is stored and recorded by itself, so two 16-bit values at 0x04 give records at
  // 0x04 and 0x06. A Count of 0 succeeds without a record.
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 At = static_cast<UINT32>(Offset + Index * Bytes);
    std::memcpy(Function.Config.data() + At, Source + Index * Bytes, Bytes);
    // The value is read back from Config to turn the caller's raw bytes into a number for the
    // record.
    RecordWrite(Function, At, Bytes, GetLittleEndian(Function.Config, At, Bytes), true);
  }
  return EFI_SUCCESS;
}

void PciBus::RecordWrite(const PciFunction &Function, UINT32 Offset, UINTN Width, UINT64 Value, bool ThroughPciIo) {
  Writes_.push_back({Function.Bus, Function.Device, Function.Function, Offset, Width, Value, ThroughPciIo});
  Log_.Record("PciConfigWrite", "pci=" + HexText(Function.Bus) + ":" + HexText(Function.Device) + "." +
                                    HexText(Function.Function) + " offset=" + HexText(Offset) +
                                    " width=" + HexText(Width) + " value=" + HexText(Value) +
                                    (ThroughPciIo ? " via=PciIo" : " via=window"));
}

std::vector<UINT8> PciDevicePath(const std::vector<std::pair<UINT8, UINT8>> &Nodes) {
  // PciRoot(0): ACPI node, HID PNP0A03, UID 0.
  std::vector<UINT8> Path = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
  for (const auto &[Device, Function] : Nodes) {
    // The node stores function before device, the reverse of the pair. Two pairs give 12 + 2 * 6 +
    // 4 = 28 bytes.
    Path.insert(Path.end(), {0x01, 0x01, 0x06, 0x00, Function, Device});
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Path;
}

std::vector<UINT8> OptionRomImage(UINT16 VendorId, UINT16 DeviceId, UINT8 CodeType, UINT16 Units, bool Last) {
  std::vector<UINT8> Image(static_cast<size_t>(Units) * 512, 0);
  // Only Units of 0 fails here, since a single unit already gives 512 bytes.
  if (Image.size() < 0x40) {
    throw std::invalid_argument("an option-ROM image holds at least its header and data structure");
  }
  // The 0x18-byte structure starts right after the pointer field at 0x18 and ends at 0x34, inside
  // the 0x40 bytes checked above.
  constexpr UINTN PCIR = 0x1C;
  PutLittleEndian(Image, 0x00, 0xAA55, 2);
  PutLittleEndian(Image, 0x18, PCIR, 2);
  std::memcpy(Image.data() + PCIR, "PCIR", 4);
  PutLittleEndian(Image, PCIR + 0x04, VendorId, 2);
  PutLittleEndian(Image, PCIR + 0x06, DeviceId, 2);
  PutLittleEndian(Image, PCIR + 0x0A, 0x18, 2); // structure length
  Image[PCIR + 0x0D] = 0x03;                    // class code: display
  // The length is in 512-byte units, so 1024 bytes are stored as 2.
  PutLittleEndian(Image, PCIR + 0x10, Units, 2);
  Image[PCIR + 0x14] = CodeType;
  // Bit 7 ends the chain, so when images are joined into one ROM only the final one should be
  // built with Last.
  Image[PCIR + 0x15] = Last ? 0x80 : 0x00;
  return Image;
}

} // namespace sim
