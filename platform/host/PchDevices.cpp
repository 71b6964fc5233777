/*
 * Registers port and MMIO handlers that imitate an embedded controller and a platform hub, keeping
 * their state in plain maps and members. Attach must run before an access can arrive through
 * IoSpace. Window writes pass through WriteWindow, which applies the GPIO locks, while bridge
 * writes fill latches until a status write sends a sideband message. Both routes end in Window_,
 * so a lock set by sideband governs later window writes. Accesses_, Sideband_ and the timeline
 * keep what happened.
 */
#include "PchDevices.h"

namespace sim {

namespace {

constexpr UINT16 EC_BANK_PORT = 0x9FF;
constexpr UINT16 EC_DATA_PORT = 0x915;
constexpr UINTN LPC_FUNCTION = 0xF00F8000;
constexpr UINTN BRIDGE_FUNCTION = 0xF00F9000;
constexpr UINTN FUNCTION_SIZE = 0x1000;
constexpr UINTN WINDOW_BASE = 0xFD000000;
constexpr UINTN WINDOW_SIZE = 0x01000000;
constexpr UINT16 INTEL_VENDOR_ID = 0x8086;

// Port 0x6E with offset 0x0480 gives 0xFD6E0480; WriteWindow undoes this by truncating casts.
UINTN WindowAddress(UINT8 PortId, UINT16 Offset) { return WINDOW_BASE | (UINTN(PortId) << 16) | Offset; }

// Shift and Width count bytes: 0x11223344 with Shift 1 and Width 2 gives 0x2233. Width 8 has its
// own case because shifting a 64-bit value by 64 is undefined.
UINT64 Bytes(UINT64 Register, UINTN Shift, UINTN Width) {
  return (Register >> (Shift * 8)) & (Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1));
}

} // namespace

PchDevices::PchDevices(IoSpace &Io, Timeline &Log) : Io_(Io), Log_(Log) {}

// The handlers capture this, so the object must stay alive and in place for as long as Io can call
// them.
void PchDevices::Attach() {
  Io_.MapPorts(
      EC_BANK_PORT, 1, [this](UINT16, UINTN) -> UINT32 { return EcBankSelect; },
      [this](UINT16 Port, UINTN, UINT32 Value) {
        EcBankSelect = static_cast<UINT8>(Value);
        EcWrites.push_back({Port, EcBankSelect});
      });
  // Indexing EcBanks creates a missing bank filled with zeros, so even a read of a new bank adds
  // an entry.
  Io_.MapPorts(
      EC_DATA_PORT, 1, [this](UINT16, UINTN) -> UINT32 { return EcBanks[EcBankSelect][0]; },
      [this](UINT16 Port, UINTN, UINT32 Value) {
        EcBanks[EcBankSelect][0] = static_cast<UINT8>(Value);
        EcWrites.push_back({Port, static_cast<UINT8>(Value)});
      });
  auto Read = [this](UINTN Address, UINTN Width) { return ReadFunction(Address, Width); };
  auto Write = [this](UINTN Address, UINTN Width, UINT64 Value) { WriteFunction(Address, Width, Value); };
  Io_.MapMmio(LPC_FUNCTION, 2 * FUNCTION_SIZE, Read, Write);
  Io_.MapMmio(
      WINDOW_BASE, WINDOW_SIZE,
      [this](UINTN Address, UINTN Width) -> UINT64 {
        // Registers are keyed by their dword address, so a narrow read finds the dword and cuts
        // its bytes out. One byte at offset 2 of 0xAABBCCDD reads 0xBB.
        UINTN Aligned = Address & ~UINTN(3);
        auto Found = Window_.find(Aligned);
        UINT64 Value = Bytes(Found == Window_.end() ? 0 : Found->second, Address - Aligned, Width);
        Accesses_.push_back({false, Address, Width, Value});
        return Value;
      },
      [this](UINTN Address, UINTN Width, UINT64 Value) {
        // Recorded before the width check, so a rejected write still shows in Accesses_.
        Accesses_.push_back({true, Address, Width, Value});
        if (Width != 4 || (Address & 3) != 0) {
          Log_.Record("Fault", "hub configuration window written with a width other than 32 bits");
          return;
        }
        WriteWindow(Address, static_cast<UINT32>(Value));
      });
}

UINT32 PchDevices::Pcr(UINT8 PortId, UINT16 Offset) const {
  auto Found = Window_.find(WindowAddress(PortId, Offset));
  return Found == Window_.end() ? 0 : Found->second;
}

// Stores directly, past the lock checks and without a record, so it can set up lock registers that
// WriteWindow would refuse to change.
void PchDevices::SetPcr(UINT8 PortId, UINT16 Offset, UINT32 Value) { Window_[WindowAddress(PortId, Offset)] = Value; }

// A write through the window: lock registers cannot be changed this way, and a pad's DW0 keeps
// what its locks protect.
void PchDevices::WriteWindow(UINTN Address, UINT32 Value) {
  UINT8 PortId = static_cast<UINT8>(Address >> 16);
  UINT16 Offset = static_cast<UINT16>(Address);
  for (const GpioGroupModel &Group : Groups_) {
    if (Group.PortId != PortId) {
      continue;
    }
    // A length in bytes: one 32-bit register per 32 pads, 8 bytes apart. 24 pads give 8 and 40
    // pads give 16.
    UINT16 LockWords = static_cast<UINT16>((Group.PadCount + 31) / 32 * 8);
    if ((Offset >= Group.ConfigLock && Offset < Group.ConfigLock + LockWords) ||
        (Offset >= Group.TxLock && Offset < Group.TxLock + LockWords)) {
      Log_.Record("PchLockedWrite", "lock register " + HexText(Offset) + " written through the window, ignored");
      return;
    }
    // Each pad takes 16 bytes and only its first dword is guarded; the other three fall through to
    // the plain store at the end.
    if (Offset >= Group.ConfigBase && Offset < Group.ConfigBase + Group.PadCount * 16 &&
        (Offset - Group.ConfigBase) % 16 == 0) {
      UINT32 Pad = (Offset - Group.ConfigBase) / 16;
      // Pad 37 is bit 5 of the register at ConfigLock + 8.
      bool ConfigLocked = (Pcr(PortId, static_cast<UINT16>(Group.ConfigLock + Pad / 32 * 8)) >> (Pad % 32)) & 1;
      bool TxLocked = (Pcr(PortId, static_cast<UINT16>(Group.TxLock + Pad / 32 * 8)) >> (Pad % 32)) & 1;
      UINT32 Old = Window_[Address];
      // Bit 0 follows the TX lock and the other bits the configuration lock. With only the latter
      // set, old 0x44000200 and written 0x44000301 give 0x44000201.
      UINT32 New = ((ConfigLocked ? Old : Value) & ~1u) | ((TxLocked ? Old : Value) & 1u);
      if (New != Value) {
        Log_.Record("PchLockedWrite", "pad " + std::to_string(Pad) + " DW0 write held back by its lock");
      }
      Window_[Address] = New;
      return;
    }
  }
  Window_[Address] = Value;
}

UINT64 PchDevices::ReadFunction(UINTN Address, UINTN Width) {
  UINT64 Value = ~0ull;
  if (Address >= BRIDGE_FUNCTION) {
    UINTN Offset = Address - BRIDGE_FUNCTION;
    if (!BridgeHidden) {
      switch (Offset) {
      case 0x00:
        Value = INTEL_VENDOR_ID;
        break;
      case 0xD0:
        Value = SbiAddress_;
        break;
      case 0xD4:
        Value = SbiData_;
        break;
      case 0xD8:
        Value = SbiStatus_;
        break;
      case 0xDA:
        Value = SbiRouting_;
        break;
      case 0xDC:
        Value = SbiExtended_;
        break;
      default:
        Value = 0;
        break;
      }
    }
    // Recorded even while the bridge is hidden, when the value is all ones cut to the access
    // width.
    Accesses_.push_back({false, Address, Width, Value & (Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1))});
  } else {
    UINTN Offset = Address - LPC_FUNCTION;
    Value = Offset == 0x00 ? INTEL_VENDOR_ID : Offset == 0x02 ? LpcDeviceId : 0;
  }
  return Value;
}

void PchDevices::WriteFunction(UINTN Address, UINTN Width, UINT64 Value) {
  if (Address < BRIDGE_FUNCTION) {
    Log_.Record("Fault", "write to the hub's LPC function at " + HexText(Address));
    return;
  }
  Accesses_.push_back({true, Address, Width, Value});
  if (BridgeHidden) {
    return;
  }
  switch (Address - BRIDGE_FUNCTION) {
  case 0xD0:
    SbiAddress_ = static_cast<UINT32>(Value);
    break;
  case 0xD4:
    SbiData_ = static_cast<UINT32>(Value);
    break;
  case 0xDA:
    SbiRouting_ = static_cast<UINT16>(Value);
    break;
  case 0xDC:
    SbiExtended_ = static_cast<UINT32>(Value);
    break;
  // Status has to be written last: setting bit 0 sends whatever the address, data, routing and
  // extended latches hold at that moment.
  case 0xD8:
    SbiStatus_ = static_cast<UINT16>(Value);
    if ((SbiStatus_ & 1) != 0) {
      StartSideband();
    }
    break;
  default:
    Log_.Record("Fault", "write to an unknown bridge register " + HexText(Address));
    break;
  }
}

// The bridge carries the message at once: a GPIO lock write changes the endpoint's register, and
// the busy bit clears with the response in bits 1-2.
void PchDevices::StartSideband() {
  // Address 0x6E000480 splits into port 0x6E and offset 0x0480, with the extended register
  // supplying offset bits 16 and up. Status 0x1301 carries opcode 0x13 above the busy bit.
  SidebandRecord Message{static_cast<UINT8>(SbiAddress_ >> 24), (SbiAddress_ & 0xFFFF) | (SbiExtended_ << 16), SbiData_,
                         static_cast<UINT8>(SbiStatus_ >> 8)};
  Sideband_.push_back(Message);
  Log_.Record("PchSideband", "port=" + HexText(Message.PortId) + " offset=" + HexText(Message.Offset) +
                                 " value=" + HexText(Message.Value) + " opcode=" + HexText(Message.Opcode));
  // Writes Window_ directly because WriteWindow would ignore a lock register. A refused message is
  // recorded but changes nothing.
  if (SidebandResponse == 0 && Message.Opcode == 0x13) {
    Window_[WindowAddress(Message.PortId, static_cast<UINT16>(Message.Offset))] = Message.Value;
  }
  // Status 0x1301 becomes 0x1300 on success and 0x1302 when the response is 1.
  SbiStatus_ = static_cast<UINT16>((SbiStatus_ & ~0x7u) | ((SidebandResponse & 3u) << 1));
}

} // namespace sim
