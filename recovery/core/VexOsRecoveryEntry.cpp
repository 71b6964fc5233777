// Entry point of the VexOsRecovery image. It returns EFI_SUCCESS whatever fails inside it: the driver's
// work is left to the notifications it arms, and a failing step only skips what depends on it.
#include "platform/lib/Globals.h"

extern "C" EFI_STATUS EFIAPI VexOsRecoveryEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
