// Telling the platform firmware what the recovery does, and cancelling a requested recovery.
#pragma once

#include "platform/uefi/Base.h"

// Sends FunctionCode with a fresh event record carrying RequestData (when given), Trigger and the
// armed-marker mark. When the firmware asks for it (the record's reset byte) the platform is
// cold-reset. Returns the send status.
[[nodiscard]] EFI_STATUS NotifyFirmware(UINT8 FunctionCode, const UINT8 *RequestData, UINT32 Trigger);
// Asks the cancel service to drop the pending recovery, tells the firmware, and warm-resets.
[[nodiscard]] EFI_STATUS CancelRecovery(UINT32 Trigger);
