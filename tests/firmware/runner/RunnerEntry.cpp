// Entry point of the runner, started by OVMF as the removable-media default boot file of the test
// volume. It runs the steps of the scenario the volume names, one CHECK line each, then powers the
// machine off so that QEMU ends and run-ovmf reads the serial log.
#include "Scenario.h"
#include "ScenarioFile.h"
#include "platform/uefi/LoadedImage.h"
#include "platform/lib/Globals.h"

namespace {

EFI_STATUS FindOwnVolume(EFI_HANDLE ImageHandle, EFI_HANDLE *DeviceHandle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *DeviceHandle = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  return *DeviceHandle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The volume and the scenario it names; each failure is the first CHECK line and ends the run.
const Scenario *PrepareRun(RunnerContext *Context) {
  CheckOutcome Outcome = {};
  const Scenario *Chosen = nullptr;
  CHAR16 Name[SCENARIO_NAME_MAX] = {};
  EFI_STATUS Status = FindOwnVolume(Context->ImageHandle, &Context->DeviceHandle);
  if (EFI_ERROR(Status)) {
    FailStatus(&Outcome, u"LoadedImage DeviceHandle", Status);
  } else if (Status = ReadScenarioName(Context->DeviceHandle, Name); EFI_ERROR(Status)) {
    FailStatus(&Outcome, u"reading \\scenario.txt", Status);
  } else if (Chosen = FindScenario(Name); Chosen == nullptr) {
    Fail(&Outcome, u"no scenario named %s", Name);
  }
  PrintCheckLine(u"runner_scenario_found", &Outcome);
  return Chosen;
}

// A scenario that says whose behaviour its steps check gets a "RUNNER PART <part>" line before each
// run of steps of one part; run-ovmf groups its report by those lines.
VOID PrintPartChange(CheckPart Part, CheckPart *Printed) {
  if (Part == CheckPartUnsaid || Part == *Printed) {
    return;
  }
  PrintRunnerLine(u"PART %s", Part == CheckPartHarness ? u"harness" : u"driver");
  *Printed = Part;
}

VOID RunSteps(const RunnerContext &Context, Span<const ScenarioStep> Steps) {
  CheckPart Printed = CheckPartUnsaid;
  for (const ScenarioStep &Step : Steps) {
    PrintPartChange(Step.Part, &Printed);
    CheckOutcome Outcome = {};
    Step.Check(Context, Step.Argument, &Outcome);
    PrintCheckLine(Step.CheckName, &Outcome);
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI RunnerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  // The boot manager arms a five-minute watchdog for every boot option; the script's own time
  // limit is what ends a hung scenario, with the log of how far it got.
  (VOID) gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  RunnerContext Context = {ImageHandle, nullptr};
  const Scenario *Chosen = PrepareRun(&Context);
  if (Chosen != nullptr) {
    Span<const ScenarioStep> Steps = Chosen->Steps();
    PrintRunnerLine(u"START %s %u steps", Chosen->Name, static_cast<UINT32>(Steps.size()));
    RunSteps(Context, Steps);
  }
  PrintRunnerLine(u"DONE");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
