// The two screens StartRecovery shows around a recovery run: the code prompt before a boot-failure
// recovery overwrites the drive, and the screen after a run that failed.
#pragma once

#include "platform/uefi/Base.h"

// True only when the user typed the code shown. The wording follows whether setup supports
// legacy operating systems, whose users may simply have meant to boot one.
BOOLEAN ConfirmReinstall();
// Tells the user the recovery of kind Trigger failed, offering to continue or to shut down; it
// shuts down when the user picks that.
VOID ShowRecoveryFailed(UINT32 Trigger);
