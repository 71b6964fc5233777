/*
 * Carries one register write through the bridge: it waits until the bridge is idle, loads address,
 * opcode, routing and data, starts the transfer and polls until it ends. The bridge has one set of
 * registers for all messages, so none may be loaded while a transfer is running.
 */
#include "SidebandMessage.h"

#include "PchRegisters.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Io.h"

namespace {

constexpr UINT8 ACCEPTED_OPCODES[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x07, SBI_OPCODE_GPIO_LOCK};
constexpr UINT16 SBI_STATUS_KEPT = 0x007F; // posted (bit 7) and the opcode byte are written fresh
constexpr UINT16 SBI_RESPONSE_MASK = 0x0006;

BOOLEAN Accepted(UINT8 Opcode) {
  for (UINT8 Candidate : ACCEPTED_OPCODES) {
    if (Candidate == Opcode) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT16 ReadStatus() { return MmioRead16(PCH_SIDEBAND_FUNCTION + SBI_STATUS); }

// Polls the busy bit a bounded number of times, without delays.
BOOLEAN WaitNotBusy() {
  // The limit turns a bridge that never becomes idle into EFI_TIMEOUT instead of an endless loop.
  for (UINT32 Poll = 0; Poll < SBI_POLL_LIMIT; Poll++) {
    if ((ReadStatus() & SBI_STATUS_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

EFI_STATUS SidebandGpioLockMessage(UINT8 PortId, UINT32 Offset, UINT32 Value, UINT32 *Response, UINT8 Opcode) {
  if (!Accepted(Opcode) || Response == nullptr) {
    TRACE_FAILURE("SidebandOpcode", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // A PCI function that does not respond reads as all ones. Its status would then look busy on
  // every poll, so testing the vendor id first avoids running through the whole poll limit.
  if (MmioRead16(PCH_SIDEBAND_FUNCTION + PCI_VENDOR_ID_OFFSET) == 0xFFFF) {
    TRACE_FAILURE("SidebandBridgeHidden", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  if (!WaitNotBusy()) {
    TRACE_FAILURE("SidebandBusy", EFI_TIMEOUT);
    return EFI_TIMEOUT;
  }
  *Response = SBI_RESPONSE_PENDING;
  MmioWrite32(PCH_SIDEBAND_FUNCTION + SBI_ADDRESS, (UINT32(PortId) << 24) | (Offset & 0xFFFF));
  MmioWrite32(PCH_SIDEBAND_FUNCTION + SBI_EXTENDED_ADDRESS, Offset >> 16);
  MmioWrite16(PCH_SIDEBAND_FUNCTION + SBI_STATUS,
              static_cast<UINT16>((ReadStatus() & SBI_STATUS_KEPT) | (UINT16(Opcode) << 8)));
  MmioWrite16(PCH_SIDEBAND_FUNCTION + SBI_ROUTING_ID, SBI_ROUTING_ALL_BYTES);
  MmioWrite32(PCH_SIDEBAND_FUNCTION + SBI_DATA, Value);
  // Setting the busy bit starts the transfer, so it comes after all other registers are loaded.
  // Reading the status again keeps the opcode written above.
  MmioWrite16(PCH_SIDEBAND_FUNCTION + SBI_STATUS, static_cast<UINT16>(ReadStatus() | SBI_STATUS_BUSY));
  if (!WaitNotBusy()) {
    TRACE_FAILURE("SidebandTransfer", EFI_TIMEOUT);
    return EFI_TIMEOUT;
  }
  UINT16 Status = ReadStatus();
  *Response = (Status >> 1) & 3;
  // Any nonzero answer is a refusal: a status of 0x1302 gives Response 1 and EFI_DEVICE_ERROR.
  if ((Status & SBI_RESPONSE_MASK) != 0) {
    TRACE_FAILURE("SidebandResponse", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
