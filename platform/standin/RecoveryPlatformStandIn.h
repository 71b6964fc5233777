// The embedded recovery device, its path service and the local-recovery launcher, for the
// firmware test image (and any host test that wants the services rather than doubles): they
// answer from a script the caller fills and count their calls. The members take no interface
// pointer, so each service finds its script through the installation. The script belongs to the
// caller and must outlive the installation.
#pragma once

#include "platform/services/RecoveryPlatformServices.h"
#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SystemTable.h"

struct RecoveryPlatformScript {
  // Embedded device: IsActive answers Active; GetLocation fills the 7-byte record from Location
  // (or fails with LocationStatus); Prepare counts.
  BOOLEAN Active;
  UINT8 Location[EMBEDDED_DEVICE_LOCATION_SIZE];
  EFI_STATUS LocationStatus;
  // The embedded device's path: every path of its volume begins with it. Null: the path service
  // answers null.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  // Local-recovery launcher: Start answers LocalStatus and keeps the trigger it was given.
  EFI_STATUS LocalStatus;
  UINT32 LocalTrigger;
  BOOLEAN LocalRequestDataGiven;

  UINT32 IsActiveCalls;
  UINT32 LocationCalls;
  UINT32 PrepareCalls;
  UINT32 PathCalls;
  UINT32 LocalStarts;
};

// Each installs one service on *Handle (a new handle when null) answering from Script.
[[nodiscard]] EFI_STATUS InstallEmbeddedDeviceStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryPlatformScript *Script,
                                                      EFI_HANDLE *Handle);
[[nodiscard]] EFI_STATUS InstallEmbeddedDevicePathStandIn(EFI_BOOT_SERVICES *BootServices,
                                                          RecoveryPlatformScript *Script, EFI_HANDLE *Handle);
[[nodiscard]] EFI_STATUS InstallLocalRecoveryStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryPlatformScript *Script,
                                                     EFI_HANDLE *Handle);
