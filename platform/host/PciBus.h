// PCI functions of the simulated machine: each has a 4 KiB configuration space, an optional
// option ROM and a device path, and is reachable both through the PCI Express configuration window
// at 0xF0000000 (memory-mapped, bus << 20 | device << 15 | function << 12) and, once the bus is
// installed, through an EFI_PCI_IO_PROTOCOL instance on a handle of its own, as firmware's PCI bus
// driver publishes them. Configuration writes are recorded on the timeline ("PciConfigWrite").
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/PciIo.h"
#include "platform/uefi/SystemTable.h"
#include "PlatformServices.h"
#include "Timeline.h"

namespace sim {

inline constexpr UINTN PCI_EXPRESS_WINDOW_BASE = 0xF0000000;
inline constexpr UINTN PCI_EXPRESS_WINDOW_SIZE = 0x10000000;
inline constexpr UINTN PCI_FUNCTION_CONFIG_SIZE = 0x1000;

class PciBus;

struct PciFunction {
  EFI_PCI_IO_PROTOCOL Protocol{}; // first, so a member's This leads back to the function
  PciBus *Owner = nullptr;
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 Function = 0;
  std::vector<UINT8> Config = std::vector<UINT8>(PCI_FUNCTION_CONFIG_SIZE, 0);
  std::vector<UINT8> Rom;  // what Protocol.RomImage points at while it is not hidden
  std::vector<UINT8> Path; // the handle's device path, end node included; empty: none installed
  EFI_HANDLE Handle = nullptr;
  bool FailConfigReads = false; // every PCI I/O configuration read fails, as a function gone away

  UINT8 Read8(UINTN Offset) const { return Config.at(Offset); }
  UINT16 Read16(UINTN Offset) const;
  UINT32 Read32(UINTN Offset) const;
  void Write8(UINTN Offset, UINT8 Value) { Config.at(Offset) = Value; }
  void Write16(UINTN Offset, UINT16 Value);
  void Write32(UINTN Offset, UINT32 Value);
  // Appends a capability (ID, next pointer, Body) at Offset and links it into the list.
  void AddCapability(UINT8 Offset, UINT8 Id, const std::vector<UINT8> &Body);
};

struct PciConfigWrite {
  UINT8 Bus, Device, Function;
  UINT32 Offset;
  UINTN Width;
  UINT64 Value;
  bool ThroughPciIo; // false: through the memory-mapped window
};

class PciBus {
public:
  // Maps the configuration window into Io.
  PciBus(Timeline &Log, IoSpace &Io);
  PciBus(const PciBus &) = delete;
  PciBus &operator=(const PciBus &) = delete;

  // A function with its identity and class; the header type and everything else stay 0.
  PciFunction &Add(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 VendorId, UINT16 DeviceId, UINT8 BaseClass,
                   UINT8 SubClass = 0, UINT8 Interface = 0);
  // Installs EFI_PCI_IO_PROTOCOL and, where a function has one, its device path on a new handle for
  // every function not installed yet, in the order they were added.
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  PciFunction *Find(UINT8 Bus, UINT8 Device, UINT8 Function);
  const std::vector<PciConfigWrite> &ConfigWrites() const { return Writes_; }

  // The machine's configuration space as the PCI Express window shows it.
  UINT64 ReadWindow(UINTN Address, UINTN Width);
  void WriteWindow(UINTN Address, UINTN Width, UINT64 Value);
  // Behind the PCI I/O members.
  EFI_STATUS ConfigRead(PciFunction &Function, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                        VOID *Buffer);
  EFI_STATUS ConfigWrite(PciFunction &Function, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                         const VOID *Buffer);

private:
  void RecordWrite(const PciFunction &Function, UINT32 Offset, UINTN Width, UINT64 Value, bool ThroughPciIo);
  Timeline &Log_;
  std::vector<std::unique_ptr<PciFunction>> Functions_;
  std::vector<PciConfigWrite> Writes_;
};

// Device paths of PCI functions: PciRoot(0) followed by one PCI node per (device, function) pair,
// from the root port down to the function, then the end node.
std::vector<UINT8> PciDevicePath(const std::vector<std::pair<UINT8, UINT8>> &Nodes);

// One option-ROM image of Units 512-byte units: the 0xAA55 header pointing at a PCI data structure
// ("PCIR") that names Vendor and Device, the code type and, when Last, the last-image indicator.
std::vector<UINT8> OptionRomImage(UINT16 VendorId, UINT16 DeviceId, UINT8 CodeType, UINT16 Units, bool Last);

} // namespace sim
