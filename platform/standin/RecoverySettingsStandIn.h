// A recovery settings service for the simulator and the firmware test image: it answers from a
// script the test fills, counts the calls, and fails a member on request. The script belongs to
// the caller and must outlive the installation.
#pragma once

#include "platform/services/RecoverySettings.h"
#include "platform/uefi/SystemTable.h"

struct RecoverySourceSettings {
  UINT8 PublicKey[RECOVERY_SETTINGS_KEY_SIZE];
  const CHAR16 *UserName; // null: the service hands out no string for it
  const CHAR16 *Password;
  const CHAR16 *Url;
  EFI_STATUS Status; // what the member returns; anything but EFI_SUCCESS fills nothing
};

struct RecoverySettingsScript {
  RecoverySourceSettings Agent;
  RecoverySourceSettings Image;
  UINT64 TriggerFlags;
  EFI_STATUS TriggerFlagsStatus;
  UINT64 ConfigFlags;
  EFI_STATUS ConfigFlagsStatus;
  UINT32 Calls[5]; // per slot, slot 1 first
};

// Installs the service on *Handle (a new handle when null) answering from Script.
[[nodiscard]] EFI_STATUS InstallRecoverySettingsStandIn(EFI_BOOT_SERVICES *BootServices, RecoverySettingsScript *Script,
                                                        EFI_HANDLE *Handle);
RECOVERY_SETTINGS_PROTOCOL *RecoverySettingsStandInInterface();
