// How long PrepareRecoveryDisk takes in the simulator and how much it writes. Each iteration gets
// a fresh simulator and storage stack; only the call itself is timed. The RAM disk's 1 GiB of
// pages is part of the call (the service takes it inside CreateRamDisk).
#include <benchmark/benchmark.h>

#include "platform/host/Simulator.h"
#include "platform/host/StorageStack.h"
#include "platform/services/RamDiskCreate.h"
#include "platform/lib/Globals.h"
#include "recovery/disk/RecoveryDiskInternal.h"

namespace {

// Runs Body against a fresh simulator whose storage stack is started and makes RAM disks of
// BlockSize-byte blocks; the driver library points at that simulator throughout.
template <typename Body> void WithFreshStorage(UINT32 BlockSize, const Body &Run) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  sim::StorageStack Storage(Sim.BootServices());
  (void)Storage.Start();
  Storage.RamDisks.SetBlockSize(BlockSize);
  Run(Storage);
  Storage.Stop();
  InitializeDriverLib(nullptr, nullptr);
}

void BM_PrepareRecoveryDisk(benchmark::State &State) {
  const UINT32 BlockSize = static_cast<UINT32>(State.range(0));
  UINT64 Bytes = 0, Writes = 0;
  for (auto _ : State) {
    State.PauseTiming();
    WithFreshStorage(BlockSize, [&](sim::StorageStack &Storage) {
      EFI_HANDLE Partition = nullptr;
      State.ResumeTiming();
      const EFI_STATUS Status = PrepareRecoveryDisk(&Partition);
      State.PauseTiming();
      if (Status != EFI_SUCCESS) {
        State.SkipWithError("PrepareRecoveryDisk failed");
      }
      Bytes = Storage.RamDisks.LastDisk()->Storage().BytesWritten();
      Writes = Storage.RamDisks.LastDisk()->Storage().Writes().size();
    });
    State.ResumeTiming();
  }
  State.counters["bytes_written"] = static_cast<double>(Bytes);
  State.counters["disk_writes"] = static_cast<double>(Writes);
}

// The same steps on a RAM disk created before the clock starts: the cost of the code's own work
// (two table writes, three re-probes, the format) without the service's page allocation.
void BM_PartitionAndFormatCreatedDisk(benchmark::State &State) {
  const UINT32 BlockSize = static_cast<UINT32>(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    WithFreshStorage(BlockSize, [&](sim::StorageStack &) {
      VOID *Interface = nullptr;
      (void)gBS->LocateProtocol(&RAM_DISK_CREATE_PROTOCOL_GUID, nullptr, &Interface);
      auto *RamDisk = static_cast<RAM_DISK_CREATE_PROTOCOL *>(Interface);
      EFI_HANDLE Disk = nullptr;
      (void)RamDisk->CreateRamDisk(RamDisk, 0x40000000, &Disk);
      EFI_HANDLE Partition = nullptr;
      State.ResumeTiming();
      EFI_STATUS Status = WriteEmptyGpt(Disk);
      if (Status == EFI_SUCCESS) {
        Status = AddRecoveryPartition(Disk, &Partition);
      }
      if (Status == EFI_SUCCESS) {
        Status = FormatFat32Partition(Partition);
      }
      State.PauseTiming();
      if (Status != EFI_SUCCESS) {
        State.SkipWithError("partitioning or formatting failed");
      }
    });
    State.ResumeTiming();
  }
}

BENCHMARK(BM_PartitionAndFormatCreatedDisk)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrepareRecoveryDisk)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
