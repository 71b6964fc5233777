// The recovery run: everything from gathering the recovery agent to booting it. StartRecovery is
// its only caller, at TPL_APPLICATION; every path of a finished run ends in a platform reset, so a
// return means the reset request itself came back.
#pragma once

#include "platform/uefi/Base.h"
#include "recovery/acquire/RecoveryAcquire.h"

[[nodiscard]] EFI_STATUS RunRecovery(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData);

// Writes the agent's configuration variables from the OS-image Settings. The first failing write
// (or a missing settings service) stops it, is logged as failure stage 4 and returned.
[[nodiscard]] EFI_STATUS PublishAgentConfiguration(UINT32 Trigger, const RecoverySettings *Settings);

// Switches the console's graphics output to its widest mode (then the tallest, then the lowest
// number); nothing without graphics output.
VOID SelectLargestGraphicsMode();

// The secure-boot notice for a boot image the firmware refused, when secure boot is on and the
// platform has not vetoed the recovery. Returns once the user pressed Enter.
VOID ShowBootImageRejected();
