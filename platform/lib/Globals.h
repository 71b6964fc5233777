// The tables every image works with, recorded when its entry point starts.
#pragma once

#include "platform/uefi/SystemTable.h"

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
// The image the entry point was started for: the agent handle of the image's own OpenProtocol calls.
extern EFI_HANDLE gImageHandle;

// The first thing every entry point does: keep the image handle, the system table and its two
// service tables.
VOID InitializeDriverLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
