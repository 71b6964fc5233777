// The warning other components show through OS_RECOVERY_PROTOCOL when recovery after a boot
// failure is on but the UEFI boot order enables no hard-drive option.
#pragma once

#include "platform/services/OsRecovery.h"

// Mode 0 offers "Restart" and warm-resets when it is chosen; mode 1 offers "Continue" and returns.
// Returns the dialog's status.
[[nodiscard]] EFI_STATUS EFIAPI WarnNoBootOption(IN UINT32 Mode);
