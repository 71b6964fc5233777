// The Boot#### reader over options of two sizes: a usual one (a short path, no optional data) and
// one near the largest a variable store holds (a path of many nodes and 60 KB of optional data).
// The time per kilobyte of the two shows whether reading, checking and copying stay linear.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/uefi/BootVariables.h"
#include "recovery/boot/RecoveryBoot.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

void Put(std::vector<UINT8> &Bytes, UINT64 Value, int Width) {
  for (int Index = 0; Index < Width; Index++) {
    Bytes.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  }
}

// Attributes, path length, "Recovery" description, PathNodes PCI nodes then the end node, then
// OptionalSize bytes of optional data.
std::vector<UINT8> LoadOptionBytes(size_t PathNodes, size_t OptionalSize) {
  std::vector<UINT8> Path;
  for (size_t Node = 0; Node < PathNodes; Node++) {
    Path.insert(Path.end(), {0x01, 0x01, 0x06, 0x00, static_cast<UINT8>(Node & 7), 0x1C});
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  std::vector<UINT8> Bytes;
  Put(Bytes, LOAD_OPTION_ACTIVE, 4);
  Put(Bytes, Path.size(), 2);
  for (char16_t Character : std::u16string(u"Recovery")) {
    Put(Bytes, Character, 2);
  }
  Put(Bytes, 0, 2);
  Bytes.insert(Bytes.end(), Path.begin(), Path.end());
  Bytes.resize(Bytes.size() + OptionalSize, 0x5A);
  return Bytes;
}

void ReadBootOption(benchmark::State &State) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  const std::vector<UINT8> Bytes =
      LoadOptionBytes(static_cast<size_t>(State.range(0)), static_cast<size_t>(State.range(1)));
  Sim.Variables.Put(u"Boot0001", EFI_GLOBAL_VARIABLE, NV_BS_RT, Bytes);
  for (auto _ : State) {
    LoadOption Option{};
    if (LoadBootOptionByNumber(1, &Option) != EFI_SUCCESS) {
      State.SkipWithError("the option did not read");
      break;
    }
    FreeLoadOption(&Option);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes.size()));
  State.counters["bytes"] = static_cast<double>(Bytes.size());
  InitializeDriverLib(nullptr, nullptr);
}

BENCHMARK(ReadBootOption)->Args({4, 0})->Args({1000, 60000})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
