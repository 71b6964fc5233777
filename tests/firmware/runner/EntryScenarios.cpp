// The entry scenarios: what VexOsRecovery wires up at entry for what the platform left for it, seen
// in real firmware. Before the driver loads, the runner writes the variables through the
// firmware's SetVariable and sets the platform-mode mark in extended CMOS; then the driver decides,
// from those alone, what it publishes at entry and what it tells the firmware at End-of-DXE and at
// ReadyToBoot.
//
// Each scenario sets the mark, so that a driver arming something it should not is not saved by a
// clear bit. The factory scenario leaves the same policy and pending request as the pending one:
// the factory byte alone must switch all of it off.
#include "ImageLoader.h"
#include "MessageChecks.h"
#include "PlatformPcdToken.h"
#include "PlatformPresets.h"
#include "ProtocolChecks.h"
#include "StandInChecks.h"
#include "platform/services/OsRecovery.h"
#include "recovery/core/FirmwareMessage.h"
#include "recovery/core/RecoveryVariables.h"

namespace {

template <UINTN N> constexpr VariablePresets PresetList(const VariablePreset (&Entries)[N]) { return {Entries, N}; }
template <UINTN N> constexpr BootMomentMessages Moment(const EFI_GUID *Group, const ExpectedMessage (&Messages)[N]) {
  return {Group, Messages, N};
}
constexpr BootMomentMessages SilentMoment(const EFI_GUID *Group) { return {Group, nullptr, 0}; }

// Setup's policy: recovery enabled, network recovery allowed, no recovery after boot failure.
constexpr UINT8 KX_VEX_NETWORK_ON[KX_VEX_MINIMUM_SIZE] = {1, 1, 0, 0};
// A boot-failure recovery an earlier boot left due: one byte, as the driver accepts it.
constexpr UINT8 PENDING_BOOT_FAILURE[] = {static_cast<UINT8>(TriggerBootFailure)};

#pragma pack(push, 1)
struct FactoryConfigBytes {
  UINT8 Before[FACTORY_CONFIG_FACTORY_BYTE];
  UINT8 Factory;
};
#pragma pack(pop)
static_assert(offsetof(FactoryConfigBytes, Factory) == FACTORY_CONFIG_FACTORY_BYTE);
// Not 1: any non-zero factory byte means factory mode, and a test of one bit would miss this one.
constexpr FactoryConfigBytes FACTORY_CONFIG_ON = {{}, 0x80};

constexpr VariablePreset PENDING_VARIABLES[] = {
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, KX_VEX_NETWORK_ON, sizeof(KX_VEX_NETWORK_ON)},
    {OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, PENDING_BOOT_FAILURE,
     sizeof(PENDING_BOOT_FAILURE)},
};
constexpr VariablePreset FACTORY_VARIABLES[] = {
    {FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &FACTORY_CONFIG_VARIABLE_GUID, &FACTORY_CONFIG_ON, sizeof(FACTORY_CONFIG_ON)},
    PENDING_VARIABLES[0],
    PENDING_VARIABLES[1],
};
// Every variable through which the platform steers the driver at entry or at ReadyToBoot.
constexpr VariablePreset RECOVERY_VARIABLES[] = {
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, nullptr, 0},
    {OS_RECOVERY_NEEDED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, 0},
    {OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, 0},
    {OS_RECOVERY_UPDATE_AED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, 0},
    {OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, 0},
    {FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &FACTORY_CONFIG_VARIABLE_GUID, nullptr, 0},
};

constexpr VariablePresets PENDING_PRESETS = PresetList(PENDING_VARIABLES);
constexpr VariablePresets FACTORY_PRESETS = PresetList(FACTORY_VARIABLES);
constexpr VariablePresets NO_RECOVERY_VARIABLES = PresetList(RECOVERY_VARIABLES);

// Set once, to byte 0 of setup's policy, or not at all when the driver had no policy to mirror.
constexpr RecoverySettingExpectation SETTING_ON = {1, TRUE};
constexpr RecoverySettingExpectation SETTING_UNTOUCHED = {0, FALSE};

constexpr MarkerExpectation NO_NETWORK_MARKER = {&NETWORK_RECOVERY_MARKER_GUID, 0};
constexpr MarkerExpectation ONE_NETWORK_MARKER = {&NETWORK_RECOVERY_MARKER_GUID, 1};
constexpr MarkerExpectation NO_ARMED_MARKER = {&RECOVERY_ARMED_MARKER_GUID, 0};
constexpr MarkerExpectation ONE_ARMED_MARKER = {&RECOVERY_ARMED_MARKER_GUID, 1};

// The fetch of the request data sends an empty record; the request for a recovery names its
// trigger, and the armed marker was there at End-of-DXE.
constexpr ExpectedMessage FETCH[] = {{FIRMWARE_FETCH_REQUEST_DATA, 0, 0}};
constexpr ExpectedMessage BOOT_FAILURE_REQUESTED[] = {
    {FIRMWARE_RECOVERY_REQUESTED, static_cast<UINT8>(TriggerBootFailure), 0}};

constexpr BootMomentMessages END_OF_DXE_FETCH = Moment(&EFI_END_OF_DXE_EVENT_GROUP_GUID, FETCH);
constexpr BootMomentMessages END_OF_DXE_SILENT = SilentMoment(&EFI_END_OF_DXE_EVENT_GROUP_GUID);
constexpr BootMomentMessages READY_TO_BOOT_PENDING = Moment(&EFI_EVENT_GROUP_READY_TO_BOOT, BOOT_FAILURE_REQUESTED);
constexpr BootMomentMessages READY_TO_BOOT_SILENT = SilentMoment(&EFI_EVENT_GROUP_READY_TO_BOOT);

constexpr ScenarioStep ENTRY_FACTORY_SCENARIO[] = {
    {u"factory_variables_preset", CheckVariablesPreset, &FACTORY_PRESETS},
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"platform_mode_mark_set", CheckPlatformModeMarkSet, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"standin_smm_communication", CheckStandInSmmCommunication, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"os_recovery_protocol_absent", CheckProtocolAbsent, &OS_RECOVERY_PROTOCOL_GUID},
    {u"network_recovery_marker_absent", CheckMarkerHandles, &NO_NETWORK_MARKER},
    {u"recovery_armed_marker_absent", CheckMarkerHandles, &NO_ARMED_MARKER},
    {u"recovery_enabled_setting_untouched", CheckRecoverySetting, &SETTING_UNTOUCHED},
    {u"display_check_starts", CheckImageStarts, u"\\DisplayCheckDxe.efi"},
    {u"usb_port_policy_starts", CheckImageStarts, u"\\UsbPortPolicyDxe.efi"},
    {u"end_of_dxe_sends_nothing", CheckBootMomentMessages, &END_OF_DXE_SILENT},
    {u"ready_to_boot_requests_nothing", CheckBootMomentMessages, &READY_TO_BOOT_SILENT},
};

constexpr ScenarioStep ENTRY_PENDING_SCENARIO[] = {
    {u"pending_variables_preset", CheckVariablesPreset, &PENDING_PRESETS},
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"platform_mode_mark_set", CheckPlatformModeMarkSet, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"standin_smm_communication", CheckStandInSmmCommunication, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"os_recovery_protocol_installed", CheckProtocolInstalled, &OS_RECOVERY_PROTOCOL_GUID},
    {u"network_recovery_marker_installed", CheckMarkerHandles, &ONE_NETWORK_MARKER},
    {u"recovery_armed_marker_installed_once", CheckMarkerHandles, &ONE_ARMED_MARKER},
    {u"recovery_enabled_setting_on", CheckRecoverySetting, &SETTING_ON},
    {u"display_check_starts", CheckImageStarts, u"\\DisplayCheckDxe.efi"},
    {u"usb_port_policy_starts", CheckImageStarts, u"\\UsbPortPolicyDxe.efi"},
    {u"end_of_dxe_fetches_request_data", CheckBootMomentMessages, &END_OF_DXE_FETCH},
    {u"ready_to_boot_requests_pending_recovery", CheckBootMomentMessages, &READY_TO_BOOT_PENDING},
    // The pending trigger closes its own event: a second ReadyToBoot (a boot option that failed and
    // the next one tried) does not ask for the recovery again.
    {u"second_ready_to_boot_requests_nothing", CheckBootMomentMessages, &READY_TO_BOOT_SILENT},
};

constexpr ScenarioStep ENTRY_PLAIN_SCENARIO[] = {
    {u"no_recovery_variables", CheckVariablesAbsent, &NO_RECOVERY_VARIABLES},
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"platform_mode_mark_set", CheckPlatformModeMarkSet, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"standin_smm_communication", CheckStandInSmmCommunication, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"os_recovery_protocol_installed", CheckProtocolInstalled, &OS_RECOVERY_PROTOCOL_GUID},
    {u"network_recovery_marker_absent", CheckMarkerHandles, &NO_NETWORK_MARKER},
    {u"recovery_armed_marker_absent", CheckMarkerHandles, &NO_ARMED_MARKER},
    {u"recovery_enabled_setting_untouched", CheckRecoverySetting, &SETTING_UNTOUCHED},
    {u"display_check_starts", CheckImageStarts, u"\\DisplayCheckDxe.efi"},
    {u"usb_port_policy_starts", CheckImageStarts, u"\\UsbPortPolicyDxe.efi"},
    {u"end_of_dxe_fetches_request_data", CheckBootMomentMessages, &END_OF_DXE_FETCH},
    {u"ready_to_boot_requests_nothing", CheckBootMomentMessages, &READY_TO_BOOT_SILENT},
};

} // namespace

Span<const ScenarioStep> EntryFactoryScenarioSteps() { return Span<const ScenarioStep>(ENTRY_FACTORY_SCENARIO); }
Span<const ScenarioStep> EntryPendingScenarioSteps() { return Span<const ScenarioStep>(ENTRY_PENDING_SCENARIO); }
Span<const ScenarioStep> EntryPlainScenarioSteps() { return Span<const ScenarioStep>(ENTRY_PLAIN_SCENARIO); }
