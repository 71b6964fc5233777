// The platform's dialog services, each found by GUID when first needed and kept for the boot
// once found. A service that is not there yet is looked for again on the next dialog.
#pragma once

#include "platform/services/DialogServices.h"

// The locate status when the service is absent.
[[nodiscard]] EFI_STATUS LocateDialogService(DIALOG_PROTOCOL **Dialog);
[[nodiscard]] EFI_STATUS LocateMessageBoxService(MESSAGE_BOX_PROTOCOL **MessageBox);
// Null when absent; the notifications are optional.
DIALOG_NOTIFY_PROTOCOL *FindDialogNotifyService();
