// Entry point of the UsbPortPolicyDxe image. It returns EFI_SUCCESS whatever fails inside it: the driver's
// work is left to the notifications it arms, and a failing step only skips what depends on it.
#include "platform/lib/Globals.h"

extern "C" EFI_STATUS EFIAPI UsbPortPolicyEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
