/*
 * Turns UEFI variables and two optional services into the yes-or-no answers and settings that
 * steer the recovery. Most byte settings pass through ReadVariableByte, and each question chooses
 * its own answer for a variable that is absent or too short. Nothing is kept between calls, so a
 * changed variable shows at the next question.
 */
#include "RecoveryPolicy.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/EventLib.h"
#include "RecoveryVariables.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/services/RecoverySettings.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Variables.h"

namespace {

// Byte Offset of a variable, when the variable can be read and is long enough to hold it.
BOOLEAN ReadVariableByte(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Offset, UINT8 *Value) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  // Size has to be greater than Offset: a 5-byte variable has offsets 0 to 4, and offset 5 fails.
  // *Value stays untouched on failure.
  if (EFI_ERROR(ReadVariable(Name, Guid, Data.outVoid(), &Size)) || Size <= Offset) {
    return FALSE;
  }
  *Value = Data.get()[Offset];
  return TRUE;
}

// AEDFactoryConfigFlags byte 0; a variable that cannot be read counts as 1.
UINT8 AedFactoryFlag() {
  UINT8 Flag = 1;
  if (!ReadVariableByte(AED_FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &AED_FACTORY_CONFIG_VARIABLE_GUID, 0, &Flag)) {
    return 1;
  }
  return Flag;
}

} // namespace

EFI_STATUS ReadKxVexPolicy(KxVexPolicy *Policy) {
  // These tie the structure to the byte offsets, because NetworkSourceAllowed reads the same
  // variable by offset and must meet the same field.
  static_assert(sizeof(KxVexPolicy) == KX_VEX_MINIMUM_SIZE);
  static_assert(offsetof(KxVexPolicy, NetworkRecoveryAllowed) == KX_VEX_NETWORK_RECOVERY_ALLOWED);
  static_assert(offsetof(KxVexPolicy, BootFailureRecovery) == KX_VEX_BOOT_FAILURE_RECOVERY);
  static_assert(offsetof(KxVexPolicy, BootFailurePrompt) == KX_VEX_BOOT_FAILURE_PROMPT);
  *Policy = {};
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariable(KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, Data.outVoid(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadKxVexPolicy", Status);
    return Status;
  }
  // A shorter variable fills only the front of the policy and the rest stays zero from the
  // clearing above; bytes beyond the structure are dropped.
  CopyMem(Policy, Data.get(), Min<UINTN>(Size, sizeof(*Policy)));
  return EFI_SUCCESS;
}

// A variable that is missing or ends before this byte gives 0, the same as a stored 0.
UINT8 LegacySupportSetting() {
  UINT8 Legacy = 0;
  if (!ReadVariableByte(KX_SECURITY_OPTIONS_VARIABLE_NAME, &KX_VARIABLE_GUID, KX_SECURITY_OPTIONS_LEGACY_SUPPORT,
                        &Legacy)) {
    return 0;
  }
  return Legacy;
}

BOOLEAN OsRecoveryUpdateAedExists() {
  // An existing variable answers an empty read with its size; nothing else proves it is there.
  UINT8 Probe = 0;
  UINTN Size = 0;
  return gRT->GetVariable(OS_RECOVERY_UPDATE_AED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, &Size, &Probe) ==
                 EFI_BUFFER_TOO_SMALL
             ? TRUE
             : FALSE;
}

BOOLEAN OsRecoveryNeeded() {
  UINT8 Needed = 0;
  // Any nonzero first byte means needed; a variable that cannot be read or is empty means not
  // needed.
  return ReadVariableByte(OS_RECOVERY_NEEDED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, 0, &Needed) && Needed != 0;
}

BOOLEAN ReadPendingTrigger(UINT32 *Trigger) {
  UINT8 Kind = 0;
  // A variable larger than one byte fails the read: no pending trigger.
  if (EFI_ERROR(ReadFixedSizeVariable(OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, &Kind,
                                      sizeof(Kind))) ||
      Kind < TriggerUser || Kind > TriggerBulwark) {
    return FALSE;
  }
  // A null Trigger is allowed, for a caller that only wants to know whether a trigger is pending.
  if (Trigger != nullptr) {
    *Trigger = Kind;
  }
  return TRUE;
}

// Factory mode has to be stated by a nonzero byte; an unreadable or short variable means it is
// off.
BOOLEAN FactoryModeActive() {
  UINT8 Factory = 0;
  return ReadVariableByte(FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &FACTORY_CONFIG_VARIABLE_GUID,
                          FACTORY_CONFIG_FACTORY_BYTE, &Factory) &&
         Factory != 0;
}

BOOLEAN NetworkSourceAllowed() {
  UINT8 Allowed = 1;
  // Without a readable byte the network stays allowed. ReadKxVexPolicy differs here: after a
  // failed read its NetworkRecoveryAllowed field is zero.
  if (!ReadVariableByte(KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, KX_VEX_NETWORK_RECOVERY_ALLOWED, &Allowed)) {
    return TRUE;
  }
  return Allowed != 0;
}

// Allowed unless the factory flag reads as an explicit 0, since AedFactoryFlag gives 1 for a
// variable it cannot read.
BOOLEAN LocalDriveSourceAllowed() { return AedFactoryFlag() != 0 ? TRUE : FALSE; }

BOOLEAN EmbeddedSourceAllowed() {
  // A factory flag of 0 rules the embedded device out before the settings service is asked, so
  // that service cannot allow it again.
  if (AedFactoryFlag() == 0) {
    return FALSE;
  }
  auto *Settings = LocateService<RECOVERY_SETTINGS_PROTOCOL>();
  if (Settings == nullptr) {
    return TRUE;
  }
  UINT8 Flags[RECOVERY_FLAGS_SIZE] = {};
  if (EFI_ERROR(Settings->GetConfigFlags(Flags, sizeof(Flags)))) {
    return TRUE; // unreadable flags leave the embedded device allowed
  }
  // Only this bit of the first flag byte counts, and only a successful read that shows it clear
  // forbids the source at this point.
  return (Flags[0] & RECOVERY_CONFIG_EMBEDDED_SOURCE_ALLOWED) != 0;
}

BOOLEAN EmbeddedDeviceActive() {
  if (AedFactoryFlag() == 0) {
    return FALSE;
  }
  auto *Device = LocateService<EMBEDDED_DEVICE_PROTOCOL>();
  // A missing service means not active, the opposite of EmbeddedSourceAllowed, where a missing
  // settings service leaves the source allowed.
  return Device != nullptr ? Device->IsActive() : FALSE;
}
