// The write of a pad's DW0 with the hub's locks around it. A locked pad ignores writes through the
// configuration window, so its lock bit is cleared by a sideband message first and set again once
// DW0 holds the new value. Lock failures are not reported: the write happens in any case.
#include "GpioGroupTable.h"
#include "PchGpio.h"
#include "PchRegisters.h"
#include "SidebandMessage.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Io.h"

namespace {

constexpr UINT32 PADS_PER_LOCK_REGISTER = 32;
constexpr UINT32 LOCK_REGISTER_STRIDE = 8;

enum class LockKind { Configuration, Tx };

UINT16 LockOffset(const GpioGroupRow &Group, LockKind Kind) {
  return Kind == LockKind::Configuration ? Group.PadConfigLock : Group.PadConfigLockTx;
}

// The lock register of Group's dword DwordIndex changed to (current AND AndMask) OR OrMask, through
// the sideband.
EFI_STATUS UpdateLock(UINT16 GroupNumber, UINT32 DwordIndex, LockKind Kind, UINT32 AndMask, UINT32 OrMask) {
  const GpioGroupRow *Row = GpioGroup(static_cast<UINT8>(GroupNumber));
  if ((GroupNumber >> 8) != GpioChipId() || Row == nullptr) {
    TRACE_FAILURE("GpioLockGroup", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const GpioGroupRow &Group = *Row;
  if (Group.PadCount == 0 || DwordIndex > (Group.PadCount - 1u) / PADS_PER_LOCK_REGISTER) {
    TRACE_FAILURE("GpioLockDword", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Offset = LockOffset(Group, Kind);
  if (Offset == GPIO_NO_REGISTER) {
    TRACE_FAILURE("GpioLockRegister", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  UINT32 Register = Offset + DwordIndex * LOCK_REGISTER_STRIDE;
  UINT32 Current = MmioRead32(PcrAddress(static_cast<UINT8>(Group.PortId), static_cast<UINT16>(Register)));
  UINT32 Response = 0;
  return SidebandGpioLockMessage(static_cast<UINT8>(Group.PortId), Register, OrMask | (AndMask & Current), &Response,
                                 SBI_OPCODE_GPIO_LOCK);
}

// Clears the pad's lock bit of Kind when it is set; TRUE when it was cleared and must be set again.
BOOLEAN Unlock(GPIO_PAD Pad, const GpioGroupRow &Group, LockKind Kind) {
  UINT16 Offset = LockOffset(Group, Kind);
  if (Offset == GPIO_NO_REGISTER) {
    return FALSE;
  }
  UINT32 DwordIndex = GpioPadIndex(Pad) / PADS_PER_LOCK_REGISTER;
  UINT32 Bit = 1u << (GpioPadIndex(Pad) % PADS_PER_LOCK_REGISTER);
  UINT32 Register = MmioRead32(
      PcrAddress(static_cast<UINT8>(Group.PortId), static_cast<UINT16>(Offset + DwordIndex * LOCK_REGISTER_STRIDE)));
  if ((Register & Bit) == 0) {
    return FALSE;
  }
  EFI_STATUS Status = UpdateLock(GpioPadGroup(Pad), DwordIndex, Kind, ~Bit, 0);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GpioUnlockPad", Status);
  }
  return TRUE;
}

VOID Relock(GPIO_PAD Pad, LockKind Kind) {
  UINT32 Bit = 1u << (GpioPadIndex(Pad) % PADS_PER_LOCK_REGISTER);
  EFI_STATUS Status = UpdateLock(GpioPadGroup(Pad), GpioPadIndex(Pad) / PADS_PER_LOCK_REGISTER, Kind, ~0u, Bit);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GpioRelockPad", Status);
  }
}

} // namespace

VOID GpioWritePadDw0(GPIO_PAD Pad, UINT32 AndMask, UINT32 OrMask) {
  if (!GpioIsPadValid(Pad)) {
    return;
  }
  const GpioGroupRow &Group = *GpioGroup(GpioPadGroupIndex(Pad));
  UINT32 Changed = ~AndMask | OrMask;
  BOOLEAN ConfigUnlocked = (Changed & ~PAD_DW0_TX_STATE) != 0 ? Unlock(Pad, Group, LockKind::Configuration) : FALSE;
  BOOLEAN TxUnlocked = (Changed & PAD_DW0_TX_STATE) != 0 ? Unlock(Pad, Group, LockKind::Tx) : FALSE;
  UINTN Dw0 = PcrAddress(static_cast<UINT8>(Group.PortId),
                         static_cast<UINT16>(Group.PadConfigBase + GpioPadIndex(Pad) * PAD_CONFIG_STRIDE));
  MmioWrite32(Dw0, (MmioRead32(Dw0) & AndMask) | OrMask);
  if (ConfigUnlocked) {
    Relock(Pad, LockKind::Configuration);
  }
  if (TxUnlocked) {
    Relock(Pad, LockKind::Tx);
  }
}
