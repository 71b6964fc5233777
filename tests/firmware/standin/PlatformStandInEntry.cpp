// Entry point of the platform stand-in image: it puts into real firmware the outside services the
// drivers call and OVMF lacks, before the runner starts the drivers. It stays resident; a failure
// fails its entry, so the runner reports the stand-in instead of a driver that lacked a service.
#include "SmmCommunicationStandIn.h"
#include "platform/lib/Globals.h"

extern "C" EFI_STATUS EFIAPI PlatformStandInEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  return InstallSmmCommunicationStandIn();
}
