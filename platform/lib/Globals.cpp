// The three tables every image reaches the firmware through. They start null so that a call made
// before the entry point recorded them fails at once instead of using a stale table.
#include "Globals.h"

constinit EFI_SYSTEM_TABLE *gST = nullptr;
constinit EFI_BOOT_SERVICES *gBS = nullptr;
constinit EFI_RUNTIME_SERVICES *gRT = nullptr;
constinit EFI_HANDLE gImageHandle = nullptr;

VOID InitializeDriverLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
}
