// The record loop over a manifest of 100,000 bytes and over one of 999,999 bytes, the largest
// accepted. Each search hands the whole remaining text to the regular-expression service, so the
// time per megabyte of the two shows whether the loop stays linear in the manifest's size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ManifestWalk.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/standin/RegularExpressionService.h"

namespace {

// A header and records of the usual form, padded with blanks at the end to exactly Size bytes.
std::string MakeManifest(size_t Size) {
  std::string Manifest = "agent_version=42\r\n";
  const std::string Digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  for (unsigned Index = 0;; Index++) {
    const std::string Line =
        Digest + " efi\\agent\\file" + std::to_string(Index) + ".bin " + std::to_string(1048576 + Index) + "\r\n";
    if (Manifest.size() + Line.size() > Size) {
      break;
    }
    Manifest += Line;
  }
  Manifest.resize(Size, ' ');
  return Manifest;
}

void RecordLoop(benchmark::State &State) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  EFI_HANDLE Handle = nullptr;
  if (InstallRegularExpressionService(Sim.BootServices(), &Handle) != EFI_SUCCESS) {
    State.SkipWithError("no regular-expression service");
    return;
  }
  const std::string Manifest = MakeManifest(static_cast<size_t>(State.range(0)));
  std::vector<CHAR16> Text(Manifest.size() + 1);
  size_t Records = 0;
  for (auto _ : State) {
    Records = 0;
    const EFI_STATUS Status =
        manifest_test::WalkManifestText(reinterpret_cast<const UINT8 *>(Manifest.data()), Manifest.size(), Text,
                                        [&](const ManifestRecord &, UINTN) { Records++; });
    if (Status != EFI_NOT_FOUND) {
      State.SkipWithError("the walk did not end at the last record");
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Manifest.size()));
  State.counters["records"] = static_cast<double>(Records);
  InitializeDriverLib(nullptr, nullptr);
}

BENCHMARK(RecordLoop)->Arg(100000)->Arg(999999)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
