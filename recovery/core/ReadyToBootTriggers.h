// The two ReadyToBoot handlers through which the driver starts a recovery by itself: one for a
// recovery that an application or an administrator asked for, one for a request still pending
// from an earlier boot. Each closes its own event first, so it runs at most once a boot.
#pragma once

#include "platform/uefi/SystemTable.h"

VOID EFIAPI OnReadyToBootRecovery(IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnReadyToBootPendingTrigger(IN EFI_EVENT Event, IN VOID *Context);

// The screen after an administrator's recovery failed: 0 to try again, 1 to cancel the recovery.
// It counts down 30 seconds to a retry; ESC shows it again without the countdown, as often as it is
// pressed. Null Choice: EFI_INVALID_PARAMETER; otherwise the dialog's status (a countdown that ran
// out is success with choice 0).
[[nodiscard]] EFI_STATUS ShowAdministratorRetry(UINT64 *Choice);
