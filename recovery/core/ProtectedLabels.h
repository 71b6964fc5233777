// The volume labels of the recovery's own media, which the platform must never boot from or hand
// out as an ordinary volume.
#pragma once

#include "platform/uefi/SystemTable.h"

// Registers "KX_AED" and then "TM_AED" with the protected-label service. EFI_NOT_FOUND without the
// service; otherwise the status of the last registration.
[[nodiscard]] EFI_STATUS RegisterProtectedLabels();
// RegisterProtectedLabels once the service appears.
VOID EFIAPI OnProtectedLabelServiceInstalled(IN EFI_EVENT Event, IN VOID *Context);
