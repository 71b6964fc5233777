// DisplayCheckDxe: the display-controller inventory, the video checks and their message texts.
// What other firmware components and tests see of it: the image's entry point and the services
// it publishes (platform/services/DisplayCheckServices.h).
#pragma once

#include "platform/services/DisplayCheckServices.h"
#include "platform/uefi/SystemTable.h"

// Module state: IMAGE_STATE(DisplayCheck); a test registers the image with State {"DisplayCheck",
// "SmmChannel"} so that every load starts afresh.

// Registers the string package, publishes VIDEO_MESSAGE_TEXT_PROTOCOL and arms the notifications
// in which the rest of the driver runs. Always EFI_SUCCESS.
extern "C" EFI_STATUS EFIAPI DisplayCheckEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
