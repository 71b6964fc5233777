// Handlers the entry point arms for moments after it has returned: End-of-DXE, the CMOS-reset
// event group and the arrival of the recovery settings service.
#pragma once

#include "platform/uefi/SystemTable.h"

// Notes for every later event record whether the armed marker was missing at End-of-DXE.
VOID EFIAPI OnEndOfDxeArmedCheck(IN EFI_EVENT Event, IN VOID *Context);
// Clears the platform-mode bit in CMOS and cold-resets, so the next boot starts in the other mode.
VOID EFIAPI OnCmosResetEvent(IN EFI_EVENT Event, IN VOID *Context);
// Runs the two post-settings services when the settings' configuration flags ask for them. Also
// called directly, with a null event, when the settings service is there at entry.
VOID EFIAPI OnRecoverySettingsReady(IN EFI_EVENT Event, IN VOID *Context);
