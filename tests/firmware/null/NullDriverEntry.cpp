// The yardstick of the entry-cost figure: a boot-service driver that does what every driver of ours
// does first and nothing else. Loading and starting it is the cost any DXE driver has.
#include "platform/lib/Globals.h"

extern "C" EFI_STATUS EFIAPI NullDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
