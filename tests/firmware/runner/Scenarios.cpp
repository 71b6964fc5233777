// Every scenario the runner knows. A new scenario is a row here, a file of steps beside
// BootScenario.cpp, and an .expect file in tests/firmware/scenarios/.
#include "Scenario.h"
#include "platform/lib/SafeString.h"

namespace {

constexpr Scenario SCENARIOS[] = {
    {u"boot", BootScenarioSteps},
    {u"manifest", ManifestScenarioSteps},
    {u"ramdisk", RamDiskScenarioSteps},
    {u"hii", HiiScenarioSteps},
    {u"strings", StringScenarioSteps},
    {u"entry_factory", EntryFactoryScenarioSteps},
    {u"entry_pending", EntryPendingScenarioSteps},
    {u"entry_plain", EntryPlainScenarioSteps},
    {u"entry_cost", EntryCostScenarioSteps},
    // The drop-in scenarios: no stand-in, every variable the drivers read left by the platform.
    {u"dropin_vexos_all_set", DropInVexOsAllSetSteps},
    {u"dropin_vexos_pending", DropInVexOsPendingSteps},
    {u"dropin_vexos_factory", DropInVexOsFactorySteps},
    {u"dropin_display_all_set", DropInDisplayAllSetSteps},
    {u"dropin_display_pending", DropInDisplayPendingSteps},
    {u"dropin_display_factory", DropInDisplayFactorySteps},
    {u"dropin_usb_all_set", DropInUsbAllSetSteps},
    {u"dropin_usb_pending", DropInUsbPendingSteps},
    {u"dropin_usb_factory", DropInUsbFactorySteps},
    // UsbPortPolicyDxe
    {u"usb_page", UsbPortScenarioSteps},
    {u"display_inventory", DisplayInventoryScenarioSteps},
    {u"display_add_in", DisplayAddInScenarioSteps},
    {u"recovery_local", RecoveryRunScenarioSteps},
    {u"recovery_bad_signature", RecoveryRunScenarioSteps},
    {u"recovery_bad_digest", RecoveryRunScenarioSteps},
    {u"recovery_embedded", EmbeddedRecoveryScenarioSteps},
    {u"recovery_screens", RecoveryScreensScenarioSteps},
    // The drivers loaded by OVMF's boot manager from Driver#### options, in a second boot.
    {u"boot_manager", BootManagerScenarioSteps},
    // The download stand-in over OVMF's own HTTP stack, through a NIC on a restricted user network.
    {u"http_download", HttpDownloadScenarioSteps},
    // A whole recovery over that network: DHCP, a static address, DHCP over a static original.
    {u"recovery_network", NetworkRecoveryScenarioSteps},
    {u"recovery_network_static", StaticNetworkRecoveryScenarioSteps},
    {u"recovery_network_from_static", NetworkRecoveryFromStaticScenarioSteps},
};

} // namespace

const Scenario *FindScenario(const CHAR16 *Name) {
  for (const Scenario &Entry : SCENARIOS) {
    if (StrCmp(Entry.Name, Name) == 0) {
      return &Entry;
    }
  }
  return nullptr;
}
