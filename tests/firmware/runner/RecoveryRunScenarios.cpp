// The recovery scenarios: the real driver runs a whole recovery inside OVMF. The runner plays the
// platform around it (setup's variables, the settings service with the key of the signed folder
// on the TM_AED volume, the boot booleans OVMF's PCD database lacks, a dialog service that draws
// the screens and answers them from a script), then asks for a recovery as an application (or,
// in the screens scenario, the user) would. The run never comes back: the
// agent it boots from the RAM disk through OVMF's own partition and FAT drivers reports what it
// got, and the reset that ends every recovery ends the boot.
#include "DialogStandIn.h"
#include "ImageLoader.h"
#include "NetworkRecoverySteps.h"
#include "PlatformPcdToken.h"
#include "PlatformPresets.h"
#include "RecoveryDemo.h"
#include "ProtocolChecks.h"
#include "RunnerVolume.h"
#include "StandInChecks.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Print.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/Pcd.h"
#include "platform/services/OsRecovery.h"
#include "platform/standin/RecoveryPlatformStandIn.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/core/RecoveryVariables.h"

namespace {
// The service keeps pointing here for the rest of the boot.
constinit RecoverySettingsScript mSettings = {};
} // namespace

VOID InstallRecoverySettings(const RunnerContext &Context, const RecoveryAgentSource &Agent, UINT64 ConfigFlagsLow,
                             CheckOutcome *Outcome) {
  VolumeFile Key;
  EFI_STATUS Status = ReadRunnerFile(Context, u"\\recovery-key.bin", &Key);
  if (EFI_ERROR(Status) || Key.Size != RECOVERY_SETTINGS_KEY_SIZE) {
    FailStatus(Outcome, u"\\recovery-key.bin", EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE);
    return;
  }
  CopyMem(mSettings.Agent.PublicKey, Key.Data.get(), RECOVERY_SETTINGS_KEY_SIZE);
  mSettings.Agent.Url = Agent.Url;
  mSettings.Agent.UserName = Agent.UserName;
  mSettings.Agent.Password = Agent.Password;
  SetMem(mSettings.Image.PublicKey, RECOVERY_SETTINGS_KEY_SIZE, 0x5C);
  mSettings.Image.Url = u"http://10.0.2.100/image.wim";
  mSettings.Image.UserName = u"imager";
  mSettings.Image.Password = u"";
  mSettings.ConfigFlags = (0x0000ABCDULL << RECOVERY_FLAGS_AGENT_SHIFT) | ConfigFlagsLow;
  mSettings.TriggerFlags = 0x12345678ULL << RECOVERY_FLAGS_AGENT_SHIFT;
  EFI_HANDLE Handle = nullptr;
  Status = InstallRecoverySettingsStandIn(gBS, &mSettings, &Handle);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallRecoverySettingsStandIn", Status);
  }
}

namespace {

// ----- the boot booleans

// OVMF's PCD database holds none of the boot sequence's tokens, and setting an undeclared one
// stops the firmware; the runner answers for them in front of OVMF's by-number service.
struct BootToken {
  UINTN Number;
  BOOLEAN Value;
};
constinit BootToken mBootTokens[] = {{PCD_MEMORY_TYPE_INFO_UPDATE, TRUE},
                                     {PCD_USB_HOST_CONTROLLERS_CONNECTED, FALSE},
                                     {PCD_USB_CONNECT_MODE_CHECK, FALSE},
                                     {PCD_ENCRYPTED_BOOT_VALUE_ENABLED, FALSE}};
constinit PCD_PROTOCOL mFirmwarePcd = {};
constinit PCD_PROTOCOL mPlatformPcd = {};

BootToken *FindBootToken(UINTN Number) {
  for (BootToken &Token : mBootTokens) {
    if (Token.Number == Number) {
      return &Token;
    }
  }
  return nullptr;
}

BOOLEAN EFIAPI PlatformGetBool(UINTN Number) {
  BootToken *Token = FindBootToken(Number);
  return Token != nullptr ? Token->Value : mFirmwarePcd.GetBool(Number);
}

EFI_STATUS EFIAPI PlatformSetBool(UINTN Number, BOOLEAN Value) {
  BootToken *Token = FindBootToken(Number);
  if (Token == nullptr) {
    return mFirmwarePcd.SetBool(Number, Value);
  }
  Token->Value = Value;
  return EFI_SUCCESS;
}

VOID CheckBootTokensDeclared(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    FailStatus(Outcome, u"the firmware has no by-number PCD protocol", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    return;
  }
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  Status = gBS->LocateHandleBuffer(ByProtocol, &PCD_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"LocateHandleBuffer", Status);
    return;
  }
  mFirmwarePcd = *static_cast<PCD_PROTOCOL *>(Interface);
  mPlatformPcd = mFirmwarePcd;
  mPlatformPcd.GetBool = PlatformGetBool;
  mPlatformPcd.SetBool = PlatformSetBool;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Candidate = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &PCD_PROTOCOL_GUID, &Candidate)) && Candidate == Interface) {
      Status = gBS->ReinstallProtocolInterface(Handles[Index], &PCD_PROTOCOL_GUID, Interface, &mPlatformPcd);
      if (EFI_ERROR(Status)) {
        FailStatus(Outcome, u"ReinstallProtocolInterface", Status);
      }
      return;
    }
  }
  Fail(Outcome, u"the PCD protocol's handle was not found");
}

// ----- setup's variables

inline constexpr UINTN KX_ORDER_SIZE = 104;
inline constexpr UINTN KX_ORDER_KIND_ENABLED = 77;
constexpr UINT8 KX_VEX_RECOVERY_ON[KX_VEX_MINIMUM_SIZE] = {1, 1, 0, 0};
constexpr UINT8 KX_BOOT_OPTIONS[8] = {};
constexpr auto KxOrderEnabled = [] {
  struct Record {
    UINT8 Bytes[KX_ORDER_SIZE];
  } Order = {};
  Order.Bytes[KX_ORDER_KIND_ENABLED] = 1;
  return Order;
}();
constexpr VariablePreset RECOVERY_PRESETS[] = {
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, KX_VEX_RECOVERY_ON, sizeof(KX_VEX_RECOVERY_ON)},
    {KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID, KxOrderEnabled.Bytes, KX_ORDER_SIZE},
    {KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID, KxOrderEnabled.Bytes, KX_ORDER_SIZE},
    {u"KX_BootOptions", &KX_VARIABLE_GUID, KX_BOOT_OPTIONS, sizeof(KX_BOOT_OPTIONS)},
};
constexpr VariablePresets RecoveryPresets = {RECOVERY_PRESETS, sizeof(RECOVERY_PRESETS) / sizeof(RECOVERY_PRESETS[0])};

// ----- the settings service

// Argument: the configuration flags' low half, which says whether the embedded device is a source.
VOID CheckSettingsServiceInstalled(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  InstallRecoverySettings(Context, {.Url = u"http://10.0.2.100/agent/", .UserName = u"", .Password = u""},
                          *static_cast<const UINT64 *>(Argument), Outcome);
}

constexpr UINT64 NoEmbeddedSource = 0;
constexpr UINT64 EmbeddedSource = RECOVERY_CONFIG_EMBEDDED_SOURCE_ALLOWED;

// ----- the embedded recovery device

// The second disk stands for the embedded device: run-ovmf puts it at PCI device 5, function 0,
// which the device's service names as its location.
constinit RecoveryPlatformScript mEmbedded = {};

VOID CheckEmbeddedDeviceInstalled(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  mEmbedded.Active = TRUE;
  mEmbedded.Location[EMBEDDED_DEVICE_LOCATION_PCI_DEVICE] = 5;
  mEmbedded.Location[EMBEDDED_DEVICE_LOCATION_PCI_FUNCTION] = 0;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = InstallEmbeddedDeviceStandIn(gBS, &mEmbedded, &Handle);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallEmbeddedDeviceStandIn", Status);
  }
}

// ----- screens

// The dialog service draws every screen on the console; the plain scenarios take the default of
// each question (Ok on the failure screen) and no pictures.
VOID CheckScreensPrinted(const RunnerContext &, const VOID *Argument, CheckOutcome *Outcome) {
  EFI_STATUS Status = InstallDialogStandIn(static_cast<const DialogScript *>(Argument));
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallDialogStandIn", Status);
  }
}

// The screens scenario: the user's request shows the source menu, where the local drive is
// chosen; the folder there was changed after signing, so the progress box is followed by the
// failure screen. Each is kept as a picture.
constexpr DialogAnswer SCREENS_ANSWERS[] = {{.Kind = DialogAnswerKind::Choose, .Index = 1}};
constexpr const CHAR16 *SCREENS_PICTURES[] = {u"recovery_source_menu", u"recovery_progress", u"recovery_failure"};
constexpr DialogScript ScreensScript = {SCREENS_ANSWERS, SCREENS_PICTURES};

// ----- the recovery itself

// The boot manager connects every device before it boots; OVMF booting the runner's disk
// connected only that one, so the TM_AED disk gets its file system here.
VOID CheckDevicesConnected(const RunnerContext &, const VOID *, CheckOutcome *) { ConnectAllControllers(); }

// The firmware's SMM handler accepts the recovery's notices.
VOID CheckSmmAnswers(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  KX_SMM_MESSAGE_RECORD_PROTOCOL *Record = FindMessageRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"the stand-in's message record is missing");
    return;
  }
  Record->AnswerRecoveryMessages = TRUE;
}

// Argument: the trigger the run is started with, as an application or the user's key asks.
VOID CheckRecoveryHandsOver(const RunnerContext &, const VOID *Argument, CheckOutcome *Outcome) {
  OS_RECOVERY_PROTOCOL *Recovery = nullptr;
  EFI_STATUS Status = LocateService(&Recovery);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"OS_RECOVERY_PROTOCOL", Status);
    return;
  }
  PrintRunnerLine(u"RECOVERY STARTING");
  Status = Recovery->StartRecovery(*static_cast<const UINT32 *>(Argument), nullptr);
  // Every recovery ends in a reset; coming back at all is the failure.
  FailStatus(Outcome, u"StartRecovery returned", Status);
}

constexpr UINT32 ApplicationTrigger = TriggerApplication;
constexpr UINT32 UserTrigger = TriggerUser;

constexpr ScenarioStep RECOVERY_SCENARIO[] = {
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"boot_settings_declared", CheckBootTokensDeclared, nullptr},
    {u"recovery_policy_preset", CheckVariablesPreset, &RecoveryPresets},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"recovery_settings_service", CheckSettingsServiceInstalled, &NoEmbeddedSource},
    {u"recovery_screens_printed", CheckScreensPrinted, nullptr},
    {u"devices_connected", CheckDevicesConnected, nullptr},
    {u"smm_handler_answers", CheckSmmAnswers, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"recovery_hands_over", CheckRecoveryHandsOver, &ApplicationTrigger},
};

constexpr ScenarioStep EMBEDDED_RECOVERY_SCENARIO[] = {
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"boot_settings_declared", CheckBootTokensDeclared, nullptr},
    {u"recovery_policy_preset", CheckVariablesPreset, &RecoveryPresets},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"recovery_settings_service", CheckSettingsServiceInstalled, &EmbeddedSource},
    {u"embedded_device_service", CheckEmbeddedDeviceInstalled, nullptr},
    {u"recovery_screens_printed", CheckScreensPrinted, nullptr},
    {u"devices_connected", CheckDevicesConnected, nullptr},
    {u"smm_handler_answers", CheckSmmAnswers, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"recovery_hands_over", CheckRecoveryHandsOver, &ApplicationTrigger},
};

constexpr ScenarioStep SCREENS_SCENARIO[] = {
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"boot_settings_declared", CheckBootTokensDeclared, nullptr},
    {u"recovery_policy_preset", CheckVariablesPreset, &RecoveryPresets},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"recovery_settings_service", CheckSettingsServiceInstalled, &NoEmbeddedSource},
    {u"recovery_screens_drawn", CheckScreensPrinted, &ScreensScript},
    {u"devices_connected", CheckDevicesConnected, nullptr},
    {u"smm_handler_answers", CheckSmmAnswers, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"recovery_hands_over", CheckRecoveryHandsOver, &UserTrigger},
};

// The recovery demo: the same platform, the screens drawn and on the timeline with the run's other
// moments; a user asks for the recovery and picks the local drive in the source menu. Each screen
// is kept as a picture, each name by one scenario only, since scenarios boot side by side: the
// source menu and the progress box by the demo, the failure screen by the tampered one.
constexpr DialogAnswer DEMO_ANSWERS[] = {{.Kind = DialogAnswerKind::Choose, .Index = 1}};
constexpr const CHAR16 *DEMO_PICTURES[] = {u"demo_source_menu", u"demo_progress"};
constexpr const CHAR16 *DEMO_TAMPERED_PICTURES[] = {nullptr, nullptr, u"demo_failure"};
constexpr DialogScript DemoScript = {DEMO_ANSWERS, DEMO_PICTURES};
constexpr DialogScript DemoTamperedScript = {DEMO_ANSWERS, DEMO_TAMPERED_PICTURES};

template <const DialogScript &Script>
constexpr ScenarioStep DEMO_RECOVERY_SCENARIO[] = {
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"boot_settings_declared", CheckBootTokensDeclared, nullptr},
    {u"recovery_policy_preset", CheckVariablesPreset, &RecoveryPresets},
    {u"demo_info_log_created", CheckInfoLogCreated, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"recovery_settings_service", CheckSettingsServiceInstalled, &NoEmbeddedSource},
    {u"demo_screens_drawn", CheckDemoScreensDrawn, &Script},
    {u"devices_connected", CheckDevicesConnected, nullptr},
    {u"smm_handler_answers", CheckSmmAnswers, nullptr},
    {u"demo_timeline_watch", CheckTimelineWatchStarts, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"demo_user_starts_recovery", CheckUserStartsRecovery, nullptr},
};

// A recovery from the network through OVMF's own NIC and network stack: the driver chooses the
// NIC, configures IPv4 (by DHCP, or with the static address of the download service's options)
// and fetches the signed folder over HTTP from the loopback server; the interface starts from the
// configuration Original.
template <const NetworkAddressing *Applied, const Ip4Original *Original>
constexpr ScenarioStep NETWORK_RECOVERY[] = {
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"boot_settings_declared", CheckBootTokensDeclared, nullptr},
    {u"recovery_policy_preset", CheckVariablesPreset, &RecoveryPresets},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"network_values_read", CheckNetworkValuesRead, nullptr},
    {u"recovery_settings_service", CheckNetworkSettingsInstalled, nullptr},
    {u"recovery_screens_printed", CheckScreensPrinted, nullptr},
    {u"network_stack_connected", CheckNetworkStackConnected, nullptr},
    {u"nic_address_service", CheckNicAddressServiceInstalled, nullptr},
    {u"download_service", CheckNetworkDownloadServiceInstalled, Applied},
    {u"ip4_state_recorded", CheckIp4StateRecorded, Original},
    {u"ip4_changes_watched", CheckIp4ChangesWatched, nullptr},
    {u"smm_handler_answers", CheckSmmAnswers, nullptr},
    {u"vexos_recovery_starts", CheckRecoveryStartsFromFirmwareVolume, nullptr},
    {u"recovery_hands_over", CheckRecoveryHandsOver, &ApplicationTrigger},
};

// The demo from the network: the network scenarios' platform (OVMF's own NIC and network stack,
// the settings naming the served folder, the driver started from a firmware volume), and the
// user picks "Restore from network" in the source menu.
constexpr DialogAnswer DEMO_NETWORK_ANSWERS[] = {{.Kind = DialogAnswerKind::Choose, .Index = 0}};
constexpr const CHAR16 *DEMO_NETWORK_PICTURES[] = {nullptr, u"demo_network_progress"};
constexpr DialogScript DemoNetworkScript = {DEMO_NETWORK_ANSWERS, DEMO_NETWORK_PICTURES};

constexpr ScenarioStep DEMO_NETWORK_RECOVERY[] = {
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"boot_settings_declared", CheckBootTokensDeclared, nullptr},
    {u"recovery_policy_preset", CheckVariablesPreset, &RecoveryPresets},
    {u"demo_info_log_created", CheckInfoLogCreated, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"network_values_read", CheckNetworkValuesRead, nullptr},
    {u"recovery_settings_service", CheckNetworkSettingsInstalled, nullptr},
    {u"demo_screens_drawn", CheckDemoScreensDrawn, &DemoNetworkScript},
    {u"network_stack_connected", CheckNetworkStackConnected, nullptr},
    {u"nic_address_service", CheckNicAddressServiceInstalled, nullptr},
    {u"download_service", CheckNetworkDownloadServiceInstalled, &DhcpAddressing},
    {u"smm_handler_answers", CheckSmmAnswers, nullptr},
    {u"demo_timeline_watch", CheckTimelineWatchStarts, nullptr},
    {u"vexos_recovery_starts", CheckRecoveryStartsFromFirmwareVolume, nullptr},
    {u"demo_user_starts_recovery", CheckUserStartsRecovery, nullptr},
};

} // namespace

Span<const ScenarioStep> RecoveryDemoNetworkScenarioSteps() { return Span<const ScenarioStep>(DEMO_NETWORK_RECOVERY); }
Span<const ScenarioStep> RecoveryDemoScenarioSteps() {
  return Span<const ScenarioStep>(DEMO_RECOVERY_SCENARIO<DemoScript>);
}
Span<const ScenarioStep> RecoveryDemoTamperedScenarioSteps() {
  return Span<const ScenarioStep>(DEMO_RECOVERY_SCENARIO<DemoTamperedScript>);
}
Span<const ScenarioStep> NetworkRecoveryScenarioSteps() {
  return Span<const ScenarioStep>(NETWORK_RECOVERY<&DhcpAddressing, &FirmwareDefaultOriginal>);
}
Span<const ScenarioStep> StaticNetworkRecoveryScenarioSteps() {
  return Span<const ScenarioStep>(NETWORK_RECOVERY<&StaticAddressing, &DhcpLeaseOriginal>);
}
Span<const ScenarioStep> NetworkRecoveryFromStaticScenarioSteps() {
  return Span<const ScenarioStep>(NETWORK_RECOVERY<&DhcpAddressing, &StaticAddressOriginal>);
}

Span<const ScenarioStep> RecoveryRunScenarioSteps() { return Span<const ScenarioStep>(RECOVERY_SCENARIO); }
Span<const ScenarioStep> EmbeddedRecoveryScenarioSteps() {
  return Span<const ScenarioStep>(EMBEDDED_RECOVERY_SCENARIO);
}
Span<const ScenarioStep> RecoveryScreensScenarioSteps() { return Span<const ScenarioStep>(SCREENS_SCENARIO); }
