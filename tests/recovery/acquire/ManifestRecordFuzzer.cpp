// Any bytes as a manifest: conversion, header, the record loop and the version must neither fault
// nor leak, and the loop must always move forward inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ManifestWalk.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/standin/RegularExpressionService.h"
#include "recovery/acquire/AgentVersion.h"

namespace {

sim::Simulator &Firmware() {
  static sim::Simulator *Instance = [] {
    auto *Sim = new sim::Simulator();
    InitializeDriverLib(Sim->Boot().Images.FirmwareImage(), Sim->SystemTable());
    EFI_HANDLE Handle = nullptr;
    if (InstallRegularExpressionService(Sim->BootServices(), &Handle) != EFI_SUCCESS) {
      std::abort();
    }
    return Sim;
  }();
  return *Instance;
}

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator &Sim = Firmware();
  Sim.Log.Clear(); // a rejected record leaves a trace entry: the timeline would grow with every run
  const size_t Outstanding = Sim.Memory.Outstanding().size();
  std::vector<CHAR16> Text(Size + 1);
  UINTN End = 0;
  const EFI_STATUS Status =
      manifest_test::WalkManifestText(Data, Size, Text, [&](const ManifestRecord &Record, UINTN Position) {
        Check(Record.Path != nullptr && Record.Path[0] != 0);
        Check(Position >= End);
        End = Position;
      });
  Check(EFI_ERROR(Status));
  UINT16 Version = 0;
  const EFI_STATUS VersionStatus = ReadAgentVersion(Data, Size, &Version);
  Check(VersionStatus == (Size < MANIFEST_MINIMUM_SIZE ? EFI_INVALID_PARAMETER : EFI_SUCCESS));
  Check(Sim.Memory.Outstanding().size() == Outstanding);
  Check(Sim.Faults().empty());
  return 0;
}
