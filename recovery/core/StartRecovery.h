// The one place a recovery run starts: the first member of OS_RECOVERY_PROTOCOL, also called by the
// driver's own ReadyToBoot handlers.
#pragma once

#include "platform/services/OsRecovery.h"

// Refuses when the platform vetoes recovery (EFI_INVALID_PARAMETER); in factory mode hands user
// requests to the local-recovery launcher and refuses the rest. Otherwise, when setup enables
// recovery, confirms a boot-failure recovery where setup asks for it, tells the firmware, picks
// the source and runs the recovery at TPL_APPLICATION. EFI_ABORTED when the user declined or
// cancelled (a cancelled user request also warm-resets) and for unknown triggers.
[[nodiscard]] EFI_STATUS EFIAPI StartRecovery(IN UINT32 Trigger, IN const UINT8 *RequestData OPTIONAL);
