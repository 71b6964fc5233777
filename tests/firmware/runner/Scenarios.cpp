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
    {u"recovery_local", RecoveryRunScenarioSteps},
    {u"recovery_bad_signature", RecoveryRunScenarioSteps},
    {u"recovery_bad_digest", RecoveryRunScenarioSteps},
    {u"recovery_embedded", EmbeddedRecoveryScenarioSteps},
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
