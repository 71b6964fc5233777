// The boot scenario: the stand-in and the three drivers load from the test volume and start, the
// SMM channel works against the stand-in, and the boot moments the drivers wait for pass with the
// firmware still sound afterwards.
#include "BootMoments.h"
#include "ImageLoader.h"
#include "ProtocolChecks.h"
#include "StandInChecks.h"
#include "platform/services/OsRecovery.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"

VOID CheckFirmwareStillServes(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  if (gST->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE || gBS->Hdr.Signature != EFI_BOOT_SERVICES_SIGNATURE ||
      gRT->Hdr.Signature != EFI_RUNTIME_SERVICES_SIGNATURE) {
    Fail(Outcome, u"a service table lost its signature");
    return;
  }
  VOID *Probe = AllocatePool(64);
  if (Probe == nullptr) {
    Fail(Outcome, u"pool allocation failed");
    return;
  }
  FreePool(Probe);
}

namespace {

constexpr ScenarioStep BOOT_SCENARIO[] = {
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"standin_smm_communication", CheckStandInSmmCommunication, nullptr},
    {u"standin_region_table", CheckRegionTableUsable, nullptr},
    {u"smm_channel_message_recorded", CheckChannelMessageRecorded, nullptr},
    {u"vexos_recovery_starts", CheckImageStarts, u"\\VexOsRecovery.efi"},
    {u"os_recovery_protocol_installed", CheckProtocolInstalled, &OS_RECOVERY_PROTOCOL_GUID},
    {u"display_check_starts", CheckImageStarts, u"\\DisplayCheckDxe.efi"},
    {u"usb_port_policy_starts", CheckImageStarts, u"\\UsbPortPolicyDxe.efi"},
    {u"end_of_dxe_signalled", CheckEventGroupSignals, &EFI_END_OF_DXE_EVENT_GROUP_GUID},
    {u"ready_to_boot_signalled", CheckEventGroupSignals, &EFI_EVENT_GROUP_READY_TO_BOOT},
    {u"firmware_serves_after_boot_moments", CheckFirmwareStillServes, nullptr},
};

} // namespace

Span<const ScenarioStep> BootScenarioSteps() { return Span<const ScenarioStep>(BOOT_SCENARIO); }
