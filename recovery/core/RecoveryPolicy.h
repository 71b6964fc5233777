// The policy questions the recovery asks of the variables and of the settings and embedded-device
// services. A variable that cannot be read counts as absent, with the default each answer names.
#pragma once

#include "platform/uefi/Base.h"

// The recovery policy of setup, one byte each (0 = off).
struct KxVexPolicy {
  UINT8 RecoveryEnabled;
  UINT8 NetworkRecoveryAllowed;
  UINT8 BootFailureRecovery;
  UINT8 BootFailurePrompt;
};

// Reads KxVex. The read status when it cannot be read (EFI_NOT_FOUND when absent). Bytes a short
// record lacks read as 0, so a truncated record never reads past its end.
[[nodiscard]] EFI_STATUS ReadKxVexPolicy(KxVexPolicy *Policy);
// Byte 7 of KX_SecurityOptions (absent or too short: 0).
UINT8 LegacySupportSetting();
// OsRecoveryUpdateAed exists, whatever it holds.
BOOLEAN OsRecoveryUpdateAedExists();
// Byte 0 of OsRecoveryNeeded is non-zero.
BOOLEAN OsRecoveryNeeded();
// OsRecoveryPendingTrigger holds exactly one byte of a trigger kind 1-4; the kind is stored in
// *Trigger (when given) only then.
BOOLEAN ReadPendingTrigger(UINT32 *Trigger);
// The factory byte of FactoryConfigFlags is non-zero (absent: off).
BOOLEAN FactoryModeActive();
// Byte 1 of KxVex; allowed when KxVex is absent.
BOOLEAN NetworkSourceAllowed();
// AEDFactoryConfigFlags is non-zero (absent or unreadable counts as 1).
BOOLEAN LocalDriveSourceAllowed();
// Off when AEDFactoryConfigFlags reads 0; otherwise allowed unless the settings service answers
// configuration flags with the embedded-source bit clear.
BOOLEAN EmbeddedSourceAllowed();
// AEDFactoryConfigFlags is non-zero (absent counts as 1) and the embedded-device service says its
// device is active.
BOOLEAN EmbeddedDeviceActive();
