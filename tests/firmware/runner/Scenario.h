// A scenario is a table of steps run in order; each step is one check and prints one CHECK line.
// Steps that act (load an image, signal a boot moment) are checks too: their action succeeding is
// what they check. Later scenarios add rows and, where they need one, a step function.
#pragma once

#include "CheckReport.h"
#include "platform/uefi/SystemTable.h"

struct RunnerContext {
  EFI_HANDLE ImageHandle;  // the runner's own image
  EFI_HANDLE DeviceHandle; // the volume the runner was loaded from; the other images lie there too
};

typedef VOID (*SCENARIO_CHECK)(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);

// Whose behaviour a step checks, for a scenario that keeps the two apart in its report: what the
// runner and the stand-in set up and read themselves, or what a driver did. A step that says
// neither prints no part line; the scenarios written before the split say neither.
enum CheckPart : UINT8 { CheckPartUnsaid = 0, CheckPartHarness, CheckPartDriver };

struct ScenarioStep {
  const CHAR16 *CheckName;
  SCENARIO_CHECK Check;
  const VOID *Argument; // what the check acts on: an image file name, an event group GUID, ...
  CheckPart Part = CheckPartUnsaid;
};

// The steps of one scenario, in the order they run.
typedef Span<const ScenarioStep> (*SCENARIO_STEPS)();

struct Scenario {
  const CHAR16 *Name; // the name of its .expect file, which run-ovmf writes to the volume
  SCENARIO_STEPS Steps;
};

Span<const ScenarioStep> BootScenarioSteps();
Span<const ScenarioStep> ManifestScenarioSteps();
Span<const ScenarioStep> RamDiskScenarioSteps();
Span<const ScenarioStep> HiiScenarioSteps();
Span<const ScenarioStep> StringScenarioSteps();
Span<const ScenarioStep> EntryFactoryScenarioSteps();
Span<const ScenarioStep> EntryPendingScenarioSteps();
Span<const ScenarioStep> EntryPlainScenarioSteps();
Span<const ScenarioStep> EntryCostScenarioSteps();
// Each release image alone in stock OVMF under three sets of variables (DropInScenarios.cpp).
Span<const ScenarioStep> DropInVexOsAllSetSteps();
Span<const ScenarioStep> DropInVexOsPendingSteps();
Span<const ScenarioStep> DropInVexOsFactorySteps();
Span<const ScenarioStep> DropInDisplayAllSetSteps();
Span<const ScenarioStep> DropInDisplayPendingSteps();
Span<const ScenarioStep> DropInDisplayFactorySteps();
Span<const ScenarioStep> DropInUsbAllSetSteps();
Span<const ScenarioStep> DropInUsbPendingSteps();
Span<const ScenarioStep> DropInUsbFactorySteps();
Span<const ScenarioStep> UsbPortScenarioSteps();
Span<const ScenarioStep> DisplayInventoryScenarioSteps();
Span<const ScenarioStep> DisplayAddInScenarioSteps();
Span<const ScenarioStep> HttpDownloadScenarioSteps();
// The same steps for every recovery scenario: what differs is the folder run-ovmf signs.
Span<const ScenarioStep> RecoveryRunScenarioSteps();
// The drivers loaded by the firmware's own boot manager from Driver#### options, over a reset: the
// steps of the boot the runner is in (BootManagerScenario.cpp).
Span<const ScenarioStep> BootManagerScenarioSteps();
// The recovery from the embedded device: its services name the second disk.
Span<const ScenarioStep> EmbeddedRecoveryScenarioSteps();
// A whole recovery from the network through OVMF's NIC: by DHCP, with a static address over a
// DHCP lease, and by DHCP over a static address the platform had set.
Span<const ScenarioStep> NetworkRecoveryScenarioSteps();
Span<const ScenarioStep> StaticNetworkRecoveryScenarioSteps();
Span<const ScenarioStep> NetworkRecoveryFromStaticScenarioSteps();
// The user's recovery through the source menu to the failure screen, each screen kept as a picture.
Span<const ScenarioStep> RecoveryScreensScenarioSteps();

// The scenario of that name; null when there is none.
const Scenario *FindScenario(const CHAR16 *Name);
