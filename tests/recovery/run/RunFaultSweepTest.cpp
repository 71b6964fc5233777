// One complete recovery, run again and again with one more of its platform calls failing each
// time: every allocation, every variable read and write, every protocol lookup, every write to
// the RAM disk, every file operation. Whatever fails, the run ends in a reset or on a failure screen, hands back every
// buffer, misuses nothing of the firmware, and never starts an agent whose files are not exactly
// the ones the signed manifest lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "RunPlatform.h"
#include "recovery/common/RecoveryModes.h"

namespace run_test {
namespace {

const UINT8 kSweepRequest[32] = {0x11, 0x22};

struct SweepRun {
  bool Ended = false; // a reset, a failure screen, or StartRecovery refusing before the run began
  bool AgentStarted = false;
  bool AgentIntact = false; // the agent's volume held exactly the listed files
  unsigned long Made = 0;   // calls of the swept kind the run made
};

using Arm = std::function<unsigned long(RunPlatform &)>; // arms the failure, returns the count so far
using Count = std::function<unsigned long(RunPlatform &)>;

SweepRun RunOnce(const Arm &Inject, const Count &Counter) {
  SweepRun Result;
  RunPlatform P;
  // The RAM disk is 1 GiB; filling it with garbage on every one of hundreds of runs adds nothing.
  P.Sim.Memory.SetPageFillLimit(16u << 20);
  P.PublishStandardAgent(SourceLocalDrive, 7);
  P.PutInfoLog(std::vector<UINT8>(48, 0));
  EXPECT_EQ(P.StartDriver(), EFI_SUCCESS);
  const unsigned long Before = Inject(P);
  std::optional<sim::ResetRecord> Reset = P.Recover(TriggerApplication, kSweepRequest);
  Result.Made = Counter(P) - Before;
  sim::MemoryVolume::FailOperationAt(0, EFI_SUCCESS); // a failure armed past the run's end stays here
  bool Shown = false;
  for (const sim::DialogScreen &Screen : P.Dialogs.Screens()) {
    Shown = Shown || Screen.Member != "ShowProgress";
  }
  // Before the run starts, StartRecovery may still refuse (its own notice to the firmware could
  // not be sent): the caller then has the failure.
  bool Started = false;
  for (UINT8 Code : P.CodesSent()) {
    Started = Started || Code == FIRMWARE_RECOVERY_RUN_STARTED;
  }
  const bool Refused = !Started && P.StartStatus && EFI_ERROR(*P.StartStatus);
  Result.Ended = Reset.has_value() || Shown || Refused;
  Result.AgentStarted = !P.AgentStarts.empty();
  if (Result.AgentStarted) {
    const std::string Payload = std::string(3000, 'd') + "3-7";
    const std::string Loader = AgentLoaderBytes();
    size_t Matching = 0;
    for (const auto &[Path, Bytes] : P.AgentStarts[0].Contents) {
      const std::string Text(Bytes.begin(), Bytes.end());
      Matching +=
          (Path == u"efi/boot/bootx64.efi" && Text == Loader) || (Path == u"agent/payload-3-7.bin" && Text == Payload);
    }
    Result.AgentIntact = Matching == 2;
  }
  P.ReleaseBootState();
  P.Storage.Stop();
  EXPECT_TRUE(P.Sim.Memory.Outstanding().empty()) << "leaked:\n" << P.Leaks();
  for (const std::string &Fault : P.Sim.Faults()) {
    ADD_FAILURE() << "firmware misuse: " << Fault;
  }
  return Result;
}

// Fails the first, second, ... call of one kind until a run makes fewer calls than the one that
// would fail, which is then the run in which nothing failed and the agent must start.
void Sweep(const char *What, const std::function<void(RunPlatform &, unsigned long)> &FailAt, const Count &Counter) {
  for (unsigned long Nth = 1;; Nth++) {
    SCOPED_TRACE(std::string(What) + " " + std::to_string(Nth) + " fails");
    const SweepRun Run = RunOnce(
        [&](RunPlatform &P) {
          const unsigned long Before = Counter(P);
          FailAt(P, Nth);
          return Before;
        },
        Counter);
    EXPECT_TRUE(Run.Ended);
    if (Run.AgentStarted) {
      EXPECT_TRUE(Run.AgentIntact) << "an agent was started from files that do not match the manifest";
    }
    if (Run.Made < Nth) {
      EXPECT_TRUE(Run.AgentStarted) << "with nothing failing the agent starts";
      std::printf("recovery run: %lu calls of kind %s, each failed in turn\n", Run.Made, What);
      return;
    }
    if (::testing::Test::HasFailure()) {
      return; // one failing run tells enough; the rest would repeat it
    }
  }
}

TEST(RunFaultSweep, EveryAllocationOfARecoveryMayFail) {
  Sweep(
      "allocation", [](RunPlatform &P, unsigned long Nth) { P.Sim.Memory.FailAllocation(Nth); },
      [](RunPlatform &P) { return P.Sim.Memory.AllocationCount(); });
}

TEST(RunFaultSweep, EveryVariableWriteOfARecoveryMayFail) {
  Sweep(
      "variable write",
      [](RunPlatform &P, unsigned long Nth) { P.Sim.Variables.FailSetVariableAt(Nth, EFI_DEVICE_ERROR); },
      [](RunPlatform &P) { return P.Sim.Variables.SetVariableCount(); });
}

TEST(RunFaultSweep, EveryVariableReadOfARecoveryMayFail) {
  Sweep(
      "variable read",
      [](RunPlatform &P, unsigned long Nth) { P.Sim.Variables.FailGetVariableAt(Nth, EFI_DEVICE_ERROR); },
      [](RunPlatform &P) { return P.Sim.Variables.GetVariableCount(); });
}

TEST(RunFaultSweep, EveryProtocolLookupOfARecoveryMayFail) {
  Sweep(
      "protocol lookup", [](RunPlatform &P, unsigned long Nth) { P.Sim.Boot().Protocols.FailLookupAt(Nth); },
      [](RunPlatform &P) { return P.Sim.Boot().Protocols.LookupCount(); });
}

TEST(RunFaultSweep, EveryWriteToTheRamDiskMayFail) {
  Sweep(
      "disk write",
      [](RunPlatform &P, unsigned long Nth) { P.Storage.RamDisks.FailNextDiskWrite(Nth, EFI_DEVICE_ERROR); },
      [](RunPlatform &P) {
        sim::DiskDevice *Disk = P.Storage.RamDisks.LastDisk();
        return Disk != nullptr ? Disk->Storage().WriteAttempts() : 0ul;
      });
}

TEST(RunFaultSweep, EveryFileOperationOfARecoveryMayFail) {
  Sweep(
      "file operation",
      [](RunPlatform &, unsigned long Nth) { sim::MemoryVolume::FailOperationAt(Nth, EFI_DEVICE_ERROR); },
      [](RunPlatform &) { return sim::MemoryVolume::OperationCount(); });
}

} // namespace
} // namespace run_test
