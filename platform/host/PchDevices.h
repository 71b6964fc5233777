// The board devices the USB auxiliary switch reaches: the embedded controller's banked register
// window on two I/O ports, and the platform controller hub with its LPC function's device id, its
// primary-to-sideband bridge and its private configuration register window. The hub enforces what
// real hardware does: a pad whose configuration lock is set ignores DW0 writes through the window
// (the TX lock guards the TX-state bit), lock registers change only through sideband messages,
// and a hidden bridge answers all ones.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "PlatformServices.h"

namespace sim {

// One GPIO group as the hub lays it out, so that writes to its pads honour its locks.
struct GpioGroupModel {
  UINT8 PortId;
  UINT16 Ownership;
  UINT16 ConfigLock;
  UINT16 TxLock;
  UINT16 ConfigBase;
  UINT16 PadCount;
};

struct SidebandRecord {
  UINT8 PortId;
  UINT32 Offset;
  UINT32 Value;
  UINT8 Opcode;
};

// One access of the hub's registers by the driver, in order: reads and writes of the
// configuration window, and the bridge's registers, by full address.
struct PchAccess {
  bool Write;
  UINTN Address;
  UINTN Width;
  UINT64 Value;
};

class PchDevices {
public:
  PchDevices(IoSpace &Io, Timeline &Log);
  void Attach(); // maps the EC ports, the two hub functions and the configuration window

  // EC: 256-byte banks behind a bank-select latch.
  UINT8 EcBankSelect = 0;
  std::map<UINT8, std::array<UINT8, 256>> EcBanks;
  std::vector<std::pair<UINT16, UINT8>> EcWrites; // (port, value) in order

  // Hub.
  UINT16 LpcDeviceId = 0xA304;
  bool BridgeHidden = false;
  UINT8 SidebandResponse = 0; // 0 success; anything else is the endpoint's refusal
  void AddGpioGroup(GpioGroupModel Group) { Groups_.push_back(Group); }
  UINT32 Pcr(UINT8 PortId, UINT16 Offset) const;
  void SetPcr(UINT8 PortId, UINT16 Offset, UINT32 Value);
  const std::vector<SidebandRecord> &Sideband() const { return Sideband_; }
  const std::vector<PchAccess> &Accesses() const { return Accesses_; }

private:
  UINT64 ReadFunction(UINTN Address, UINTN Width);
  void WriteFunction(UINTN Address, UINTN Width, UINT64 Value);
  void WriteWindow(UINTN Address, UINT32 Value);
  void StartSideband();

  IoSpace &Io_;
  Timeline &Log_;
  std::map<UINTN, UINT32> Window_; // 32-bit registers of the configuration window by address
  std::vector<GpioGroupModel> Groups_;
  std::vector<SidebandRecord> Sideband_;
  std::vector<PchAccess> Accesses_;
  // The bridge's sideband interface registers.
  UINT32 SbiAddress_ = 0, SbiData_ = 0, SbiExtended_ = 0;
  UINT16 SbiStatus_ = 0, SbiRouting_ = 0;
};

} // namespace sim
