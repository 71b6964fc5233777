// Messages through the hub's primary-to-sideband bridge: the way to change a register that the
// private configuration window itself refuses, such as a GPIO pad's lock bits.
#pragma once

#include "platform/uefi/Base.h"

// Sends Value to Offset of the endpoint PortId with Opcode. Response receives the endpoint's
// two-bit answer (4 while the transfer has not ended). EFI_INVALID_PARAMETER for an opcode the
// bridge does not take, EFI_DEVICE_ERROR when the bridge is hidden or the endpoint refused,
// EFI_TIMEOUT when the bridge stays busy.
[[nodiscard]] EFI_STATUS SidebandGpioLockMessage(UINT8 PortId, UINT32 Offset, UINT32 Value, UINT32 *Response,
                                                 UINT8 Opcode);
