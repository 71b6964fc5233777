// Validity, ownership and the three pad settings the auxiliary switch needs.
#include "GpioGroupTable.h"
#include "PchGpio.h"
#include "PchRegisters.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Io.h"

namespace {

// Each pad has a four-bit field, so eight pads fill one 32-bit ownership register; only the low
// two bits of a field are the owner.
constexpr UINT32 OWNER_FIELD_BITS = 4;
constexpr UINT32 PADS_PER_OWNER_REGISTER = 8;
constexpr UINT8 OWNER_MASK = 0x3;
constexpr UINT8 HOST_OWNED = 0;

// Validity, then ownership: what every pad setting checks before it writes.
EFI_STATUS CheckHostPad(GPIO_PAD Pad) {
  UINT8 Owner = 0;
  EFI_STATUS Status = GpioGetPadOwnership(Pad, &Owner);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Owner != HOST_OWNED) {
    TRACE_FAILURE("GpioPadNotHostOwned", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

} // namespace

// The row is tested for null before its PadCount is read, so a group index past the table gives
// FALSE. Index PadCount itself is already out of range.
BOOLEAN GpioIsPadValid(GPIO_PAD Pad) {
  if (GpioPadChip(Pad) != GpioChipId()) {
    return FALSE;
  }
  const GpioGroupRow *Group = GpioGroup(GpioPadGroupIndex(Pad));
  return Group != nullptr && GpioPadIndex(Pad) < Group->PadCount;
}

EFI_STATUS GpioGetPadOwnership(GPIO_PAD Pad, UINT8 *Owner) {
  if (!GpioIsPadValid(Pad) || Owner == nullptr) {
    TRACE_FAILURE("GpioPadInvalid", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // GpioIsPadValid has ruled out a null row, so the pointer can be dereferenced here.
  const GpioGroupRow &Group = *GpioGroup(GpioPadGroupIndex(Pad));
  UINT16 PadIndex = GpioPadIndex(Pad);
  // Pad 19 lies in the third register: 19 / 8 = 2 adds 8 bytes to the offset, and 19 % 8 = 3
  // shifts by 12, so its owner is in bits 12-13.
  UINT16 Offset = static_cast<UINT16>(Group.PadOwnership + (PadIndex / PADS_PER_OWNER_REGISTER) * 4);
  UINT32 Register = MmioRead32(PcrAddress(static_cast<UINT8>(Group.PortId), Offset));
  *Owner = static_cast<UINT8>((Register >> ((PadIndex % PADS_PER_OWNER_REGISTER) * OWNER_FIELD_BITS)) & OWNER_MASK);
  return EFI_SUCCESS;
}

EFI_STATUS GpioSetPadMode(GPIO_PAD Pad, UINT32 Mode) {
  EFI_STATUS Status = CheckHostPad(Pad);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Bits 1-3 of Mode move to bits 10-12, the field PAD_DW0_MODE covers. GPIO_MODE_GPIO (1) has
  // only bit 0 set, which the mask drops, so it writes 0 there.
  GpioWritePadDw0(Pad, ~PAD_DW0_MODE, (Mode & 0xE) << 9);
  return EFI_SUCCESS;
}

EFI_STATUS GpioSetPadOutput(GPIO_PAD Pad) {
  EFI_STATUS Status = CheckHostPad(Pad);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The receiver goes off before the transmitter comes on. Each call is a complete write of its
  // own, with its own unlock and relock.
  GpioWritePadDw0(Pad, ~PAD_DW0_RX_DISABLE, PAD_DW0_RX_DISABLE);
  GpioWritePadDw0(Pad, ~PAD_DW0_TX_DISABLE, 0);
  return EFI_SUCCESS;
}

EFI_STATUS GpioSetPadTx(GPIO_PAD Pad, UINT32 Level) {
  if (Level > 1) {
    TRACE_FAILURE("GpioPadLevel", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckHostPad(Pad);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Level is ORed in unshifted because the TX state is bit 0, which is why values above 1 are
  // refused earlier. No other bit changes, so GpioWritePadDw0 deals with the Tx lock alone.
  GpioWritePadDw0(Pad, ~PAD_DW0_TX_STATE, Level);
  return EFI_SUCCESS;
}
