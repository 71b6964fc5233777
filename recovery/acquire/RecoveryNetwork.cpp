#include "RecoveryNetwork.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Variables.h"
#include "platform/services/NetworkStart.h"
#include "platform/services/RecoverySettings.h"
#include "recovery/common/RecoveryRequestVariables.h"
#include "RecoveryNetworkInternal.h"

namespace {

IMAGE_STATE(RecoveryAcquire) constinit BOOLEAN mNetworkStarted = FALSE;
IMAGE_STATE_REGISTER(RecoveryAcquire);

constexpr UINT8 SUPPRESS_BACKUP_VALUE = 1;
constexpr UINT32 SUPPRESS_BACKUP_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The platform's network stack is started once per boot, by whichever direction comes first.
VOID StartNetworkOnce() {
  if (mNetworkStarted) {
    return;
  }
  mNetworkStarted = TRUE;
  if (NETWORK_START_PROTOCOL *Start = LocateService<NETWORK_START_PROTOCOL>()) {
    Start->StartNetwork();
  }
}

// Wireless is allowed only when the settings service says so in its configuration flags. When it
// says no, the wireless service is told to drop and disable its link so the download goes over
// the wire; when the flags cannot be read at all, wireless stays a choice.
BOOLEAN SettleWirelessPolicy() {
  RECOVERY_SETTINGS_PROTOCOL *Settings = LocateService<RECOVERY_SETTINGS_PROTOCOL>();
  UINT8 Flags[RECOVERY_FLAGS_SIZE] = {};
  if (Settings == nullptr || EFI_ERROR(Settings->GetConfigFlags(Flags, sizeof(Flags))) ||
      (ReadUnaligned64(Flags) & RECOVERY_CONFIG_WIRELESS_ALLOWED) != 0) {
    return FALSE;
  }
  if (WIRELESS_LINK_PROTOCOL *Wireless = LocateService<WIRELESS_LINK_PROTOCOL>()) {
    Wireless->EnableLink(FALSE);
    Wireless->DropLink();
  }
  return TRUE;
}

// A recovery the operating system or an administrator asked for runs unattended: no dialog of the
// wireless service may wait for a person then. Byte 0 of OsRecoveryNeeded says so; a variable that
// cannot be read counts as absent.
BOOLEAN RecoveryRunIsUnattended() {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariable(OS_RECOVERY_NEEDED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, Data.outVoid(), &Size)) ||
      Size == 0) {
    return FALSE;
  }
  return Data[0] != 0 ? TRUE : FALSE;
}

} // namespace

NetworkBackupSuppression::NetworkBackupSuppression() {
  EFI_STATUS Status =
      gRT->SetVariable(SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE_NAME, &NETWORK_BACKUP_VARIABLE_GUID,
                       SUPPRESS_BACKUP_ATTRIBUTES, sizeof(SUPPRESS_BACKUP_VALUE), &SUPPRESS_BACKUP_VALUE);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SuppressNetworkConfigBackup", Status);
  }
}

NetworkBackupSuppression::~NetworkBackupSuppression() {
  EFI_STATUS Status = gRT->SetVariable(SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE_NAME, &NETWORK_BACKUP_VARIABLE_GUID,
                                       SUPPRESS_BACKUP_ATTRIBUTES, 0, nullptr);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    TRACE_FAILURE("DeleteSuppressNetworkConfigBackup", Status);
  }
}

EFI_STATUS ConfigureRecoveryNetwork(RecoveryNetworkDirection Direction) {
  StartNetworkOnce();
  if (Direction == RecoveryNetworkDown) {
    {
      NetworkBackupSuppression Suppression;
      SaveOrRestoreIp4Config(Ip4ConfigRestore);
    }
    if (WIRELESS_LINK_PROTOCOL *Wireless = LocateService<WIRELESS_LINK_PROTOCOL>()) {
      Wireless->EnableLink(TRUE);
    }
    return EFI_SUCCESS;
  }
  const BOOLEAN WiredOnly = SettleWirelessPolicy();
  EFI_STATUS Status = SelectRecoveryNic(RecoveryRunIsUnattended() ? FALSE : TRUE, WiredOnly);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SelectRecoveryNic", Status);
  }
  return Status;
}
