// One complete recovery, run again and again with one more of its platform calls failing each
// time: every allocation, every variable read and write, every protocol lookup, every write to the
// RAM disk, every file operation, for an agent from a local drive and one from the network.
// Whatever fails, the run ends in a reset or on a failure screen, hands back every buffer, misuses
// nothing of the firmware, and never starts an agent whose files are not exactly the ones the
// signed manifest lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "RunPlatform.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "recovery/common/RecoveryModes.h"
#include "support/FaultSweep.h"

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

// Where the one signed agent of the run is published.
struct AgentSource {
  const char *Name;
  RecoverySourceKind Kind;
  UINT16 Version;
  bool EmbeddedDevice = false; // an active embedded device, which gets a copy of the agent
};
void PrintTo(const AgentSource &Source, std::ostream *Out) { *Out << Source.Name; }

SweepRun RunOnce(const AgentSource &Source, const Arm &Inject, const Count &Counter) {
  SweepRun Result;
  RunPlatform P;
  // The RAM disk is 1 GiB; filling it with garbage on every one of hundreds of runs adds nothing.
  P.Sim.Memory.SetPageFillLimit(16u << 20);
  if (Source.EmbeddedDevice) {
    EXPECT_EQ(P.Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  }
  P.PublishStandardAgent(Source.Kind, Source.Version);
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
    const std::string Tag = std::to_string(Source.Kind) + "-" + std::to_string(Source.Version);
    const std::string Payload = std::string(3000, static_cast<char>('a' + Source.Kind)) + Tag;
    const std::u16string PayloadPath = u"agent/payload-" + std::u16string(Tag.begin(), Tag.end()) + u".bin";
    const std::string Loader = AgentLoaderBytes();
    size_t Matching = 0;
    for (const auto &[Path, Bytes] : P.AgentStarts[0].Contents) {
      const std::string Text(Bytes.begin(), Bytes.end());
      Matching += (Path == u"efi/boot/bootx64.efi" && Text == Loader) || (Path == PayloadPath && Text == Payload);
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

// Runs the recovery once with nothing failing, to count its calls of one kind, and then once for
// each of them with that call failing, each on a fresh platform.
void Sweep(const AgentSource &Source, const char *What, const std::function<void(RunPlatform &, unsigned long)> &FailAt,
           const Count &Counter) {
  const auto Run = [&](unsigned long Nth) {
    return RunOnce(
        Source,
        [&](RunPlatform &P) {
          const unsigned long Before = Counter(P);
          FailAt(P, Nth);
          return Before;
        },
        Counter);
  };
  const SweepRun Clean = Run(0);
  EXPECT_TRUE(Clean.AgentStarted && Clean.AgentIntact) << "with nothing failing the agent starts";
  std::printf("recovery run from %s: %lu calls of kind %s, each failed in turn\n", Source.Name, Clean.Made, What);
  for (unsigned long Nth = 1; Nth <= Clean.Made && !::testing::Test::HasFailure(); Nth++) {
    SCOPED_TRACE(std::string(What) + " " + std::to_string(Nth) + " of " + std::to_string(Clean.Made) + " fails");
    const SweepRun Failed = Run(Nth);
    EXPECT_TRUE(Failed.Ended);
    if (Failed.AgentStarted) {
      EXPECT_TRUE(Failed.AgentIntact) << "an agent was started from files that do not match the manifest";
    }
  }
}

// The kinds of call failed in turn: how to fail the n-th from now, and how many were made so far.
struct FaultKind {
  const char *Name;
  void (*FailAt)(RunPlatform &, unsigned long Nth);
  unsigned long (*Made)(RunPlatform &);
};
void PrintTo(const FaultKind &Kind, std::ostream *Out) { *Out << Kind.Name; }

const FaultKind FAULT_KINDS[] = {
    {.Name = "Allocation",
     .FailAt = [](RunPlatform &P, unsigned long Nth) { P.Sim.Memory.FailAllocation(Nth); },
     .Made = [](RunPlatform &P) { return P.Sim.Memory.AllocationCount(); }},
    {.Name = "VariableRead",
     .FailAt = [](RunPlatform &P, unsigned long Nth) { P.Sim.Variables.FailGetVariableAt(Nth, EFI_DEVICE_ERROR); },
     .Made = [](RunPlatform &P) { return P.Sim.Variables.GetVariableCount(); }},
    {.Name = "VariableWrite",
     .FailAt = [](RunPlatform &P, unsigned long Nth) { P.Sim.Variables.FailSetVariableAt(Nth, EFI_DEVICE_ERROR); },
     .Made = [](RunPlatform &P) { return P.Sim.Variables.SetVariableCount(); }},
    {.Name = "ProtocolLookup",
     .FailAt = [](RunPlatform &P, unsigned long Nth) { P.Sim.Boot().Protocols.FailLookupAt(Nth); },
     .Made = [](RunPlatform &P) { return P.Sim.Boot().Protocols.LookupCount(); }},
    {.Name = "RamDiskWrite",
     .FailAt = [](RunPlatform &P, unsigned long Nth) { P.Storage.RamDisks.FailNextDiskWrite(Nth, EFI_DEVICE_ERROR); },
     .Made =
         [](RunPlatform &P) {
           sim::DiskDevice *Disk = P.Storage.RamDisks.LastDisk();
           return Disk != nullptr ? Disk->Storage().WriteAttempts() : 0ul;
         }},
    {.Name = "FileOperation",
     .FailAt = [](RunPlatform &, unsigned long Nth) { sim::MemoryVolume::FailOperationAt(Nth, EFI_DEVICE_ERROR); },
     .Made = [](RunPlatform &) { return sim::MemoryVolume::OperationCount(); }},
};

const AgentSource AGENT_SOURCES[] = {
    {.Name = "LocalDrive", .Kind = SourceLocalDrive, .Version = 7},
    {.Name = "Network", .Kind = SourceNetwork, .Version = 9},
    {.Name = "LocalDriveCopiedToTheEmbeddedDevice", .Kind = SourceLocalDrive, .Version = 5, .EmbeddedDevice = true},
};

class RunFaultSweep : public ::testing::TestWithParam<std::tuple<AgentSource, FaultKind>> {};

TEST_P(RunFaultSweep, EveryCallOfTheKindMayFail) {
  const AgentSource &Source = std::get<0>(GetParam());
  const FaultKind &Kind = std::get<1>(GetParam());
  Sweep(Source, Kind.Name, Kind.FailAt, Kind.Made);
}

INSTANTIATE_TEST_SUITE_P(Sources, RunFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(AGENT_SOURCES), ::testing::ValuesIn(FAULT_KINDS)),
                         sweep::CaseName());

} // namespace
} // namespace run_test
