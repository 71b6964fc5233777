// Entry point of the VexOsRecovery image. It returns EFI_SUCCESS whatever fails inside it: the driver's
// work is left to the notifications it arms, and a failing step only skips what depends on it.
//
// In factory mode the recovery feature is off: no strings, no protocol, no trigger. Only the
// handlers that keep the platform's own bookkeeping right are armed then.
#include "EmbeddedBootOrder.h"
#include "platform/lib/EventLib.h"
#include "OsRecoveryProtocol.h"
#include "PlatformMode.h"
#include "ProtectedLabels.h"
#include "ReadyToBootTriggers.h"
#include "RecoveryPolicy.h"
#include "RecoveryState.h"
#include "RequestDataFetch.h"
#include "StartupHandlers.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/RecoverySettings.h"
#include "platform/services/RecoveryStartupServices.h"
#include "platform/services/VolumePolicy.h"
#include "platform/lib/Globals.h"
#include "platform/lib/PcdTokens.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/ui/StringPackages.h"

namespace {

// What the platform's library constructors give every driver before its entry logic runs, and
// which this driver relies on: the crypto service, looked up once for the boot (null when the
// platform has none, which every user of it treats as a service that is not there).
VOID TakeOverConstructorEffects() { (VOID) LocateCryptoService(); }

// The request data is fetched now when the firmware says it is ready, else at End-of-DXE. FALSE
// when neither can be arranged: nothing that could start a recovery is published then.
BOOLEAN ArrangeRequestDataFetch() {
  if (ProtocolPresent(&EARLY_FETCH_MARKER_GUID)) {
    (VOID) FetchRecoveryRequestData(); // a failed fetch leaves the request data all zero
    return TRUE;
  }
  EFI_EVENT Event = nullptr;
  return EFI_ERROR(CreateGroupEvent(&EFI_END_OF_DXE_EVENT_GROUP_GUID, OnEndOfDxeFetchRequestData, &Event)) ? FALSE
                                                                                                           : TRUE;
}

// A platform whose PCD database does not declare the token gets no copy (the helper leaves a trace
// line): its PCD driver would fault on the set instead of refusing it.
VOID SetRecoveryEnabledSetting(BOOLEAN Enabled) {
  (VOID) SetDeclaredPcdBool(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN, Enabled);
}

// The marker for network recovery and the platform's copy of the enable switch. The status is the
// marker's: the setting is a courtesy to other components.
EFI_STATUS PublishPolicy(const KxVexPolicy &Policy) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Policy.NetworkRecoveryAllowed != 0) {
    Status = InstallMarkerProtocol(&NETWORK_RECOVERY_MARKER_GUID);
  }
  SetRecoveryEnabledSetting(Policy.RecoveryEnabled != 0 ? TRUE : FALSE);
  return Status;
}

// With recovery after boot failure on, in platform mode and UEFI booting enabled, another component
// may ask for the platform-mode bit to be cleared. The status is the event's, when one is made.
EFI_STATUS ArmCmosReset(const KxVexPolicy &Policy) {
  if (Policy.BootFailureRecovery == 0 || !PlatformModeActive()) {
    return EFI_SUCCESS;
  }
  KxBootOrderRecord Order;
  if (EFI_ERROR(ReadKxBootOrder(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &Order)) || Order.KindEnabled == 0) {
    return EFI_SUCCESS;
  }
  EFI_EVENT Event = nullptr;
  return CreateGroupEvent(&CMOS_RESET_EVENT_GROUP_GUID, OnCmosResetEvent, &Event);
}

// OS_RECOVERY_PROTOCOL, what the setup policy publishes, and the ReadyToBoot trigger for requests
// made through variables, which is armed only when everything before it worked.
VOID PublishRecoveryService() {
  if (EFI_ERROR(InstallOsRecoveryProtocol())) {
    return;
  }
  KxVexPolicy Policy;
  if (EFI_ERROR(ReadKxVexPolicy(&Policy))) {
    return;
  }
  EFI_STATUS Published = PublishPolicy(Policy);
  EFI_STATUS CmosArmed = ArmCmosReset(Policy);
  EFI_EVENT Trigger = nullptr;
  if (!EFI_ERROR(Published) && !EFI_ERROR(CmosArmed) &&
      !EFI_ERROR(CreateReadyToBootEvent(OnReadyToBootRecovery, &Trigger))) {
    ApplicationTriggerEvent = Trigger;
  }
}

// Arms the ReadyToBoot trigger of a request still pending from an earlier boot. TRUE when one is
// pending, armed or not.
BOOLEAN ArmPendingTrigger() {
  UINT32 Kind = 0;
  if (!ReadPendingTrigger(&Kind)) {
    return FALSE;
  }
  PendingTriggerValue = static_cast<UINT8>(Kind);
  EFI_EVENT Trigger = nullptr;
  if (EFI_ERROR(CreateReadyToBootEvent(OnReadyToBootPendingTrigger, &Trigger))) {
    return TRUE;
  }
  PendingTriggerEvent = Trigger;
  if (PlatformModeActive()) {
    (VOID) InstallMarkerProtocol(&RECOVERY_ARMED_MARKER_GUID);
  }
  return TRUE;
}

// A recovery is due this boot: mark it armed (once; the marker itself ends the platform mode) and
// let the settings service run what it wants before one starts.
VOID PrepareDueRecovery(BOOLEAN PendingTrigger) {
  BOOLEAN Needed = OsRecoveryNeeded();
  if (Needed && PlatformModeActive()) {
    (VOID) InstallMarkerProtocol(&RECOVERY_ARMED_MARKER_GUID);
  }
  if (!Needed && !PendingTrigger) {
    return;
  }
  if (ProtocolPresent(&RECOVERY_SETTINGS_PROTOCOL_GUID)) {
    OnRecoverySettingsReady(nullptr, nullptr);
  } else {
    (VOID) NotifyOnInstall(&RECOVERY_SETTINGS_PROTOCOL_GUID, TPL_NOTIFY, OnRecoverySettingsReady);
  }
}

// What runs in every mode, factory mode included.
VOID ArmPlatformHandlers() {
  if (RecoveryVetoed()) {
    (VOID) NotifyOnInstall(&BOOT_ORDER_TRIGGER_GUID, TPL_NOTIFY, OnBootOrderTrigger);
  }
  EFI_EVENT ArmedCheck = nullptr;
  (VOID) CreateGroupEvent(&EFI_END_OF_DXE_EVENT_GROUP_GUID, OnEndOfDxeArmedCheck, &ArmedCheck);
  if (RegisterProtectedLabels() == EFI_NOT_FOUND) {
    (VOID) NotifyOnInstall(&PROTECTED_LABEL_PROTOCOL_GUID, TPL_CALLBACK, OnProtectedLabelServiceInstalled);
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI VexOsRecoveryEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  TakeOverConstructorEffects();
  if (!FactoryModeActive()) {
    (VOID) RegisterMainPackageList(&MainStringPackage); // without it, MainStringPackage stays null
    if (ArrangeRequestDataFetch()) {
      PublishRecoveryService();
    }
    PrepareDueRecovery(ArmPendingTrigger());
  }
  ArmPlatformHandlers();
  return EFI_SUCCESS;
}
