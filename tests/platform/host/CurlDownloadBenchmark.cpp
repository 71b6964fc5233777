// Downloading a 64 MiB file from our loopback HTTP server through the download service into a
// driver-side pool buffer, against the curl command writing the same file to /dev/null in the
// same run. Both are timed by the wall clock; the ratio of their mean times in the reported runs is
// printed at the end.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "LoopbackServer.h"
#include "platform/host/CurlDownloadService.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"

extern char **environ;

namespace {

constexpr size_t FILE_SIZE = 64u << 20;

// One file and one server for both benchmarks, made on first use and stopped at exit.
struct Fixture {
  Fixture() {
    Folder.Write("image.wim", PatternBytes(FILE_SIZE, 7));
    Server = std::make_unique<LoopbackServer>("loopback_http.py",
                                              std::vector<std::string>{"--root", Folder.Path(), "--lifetime", "600"});
    Url = Server->Url("http", "", "image.wim");
  }
  ServedFolder Folder;
  std::unique_ptr<LoopbackServer> Server;
  std::string Url;
};

Fixture &Shared() {
  static Fixture Instance;
  return Instance;
}

struct MeanTime {
  double Seconds = 0;
  long Runs = 0;
  double Mean() const { return Runs == 0 ? 0 : Seconds / static_cast<double>(Runs); }
};
MeanTime gService;
MeanTime gCommand;

void BM_ServiceIntoPool(benchmark::State &State) {
  Fixture &Files = Shared();
  if (!Files.Server->Running()) {
    State.SkipWithError("the loopback server did not start");
    return;
  }
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  sim::CurlDownloadService Service(Sim.BootServices(), Sim.Log);
  if (Service.Install() != EFI_SUCCESS) {
    State.SkipWithError("the service could not be installed");
    return;
  }
  RECOVERY_DOWNLOAD_PROTOCOL *Protocol = Service.Protocol();
  gService = {}; // only the last, reported run counts
  for (auto _ : State) {
    const auto Start = std::chrono::steady_clock::now();
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = Protocol->Download(Protocol, Files.Url.c_str(), &Buffer, &Size, nullptr);
    gService.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    gService.Runs++;
    if (Status != EFI_SUCCESS || Size != FILE_SIZE) {
      State.SkipWithError("the download failed");
      break;
    }
    (void)Sim.BootServices()->FreePool(Buffer);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FILE_SIZE));
  InitializeDriverLib(nullptr, nullptr);
}

void BM_CurlCommandToDevNull(benchmark::State &State) {
  Fixture &Files = Shared();
  if (!Files.Server->Running()) {
    State.SkipWithError("the loopback server did not start");
    return;
  }
  std::string Url = Files.Url;
  gCommand = {}; // only the last, reported run counts
  for (auto _ : State) {
    const auto Start = std::chrono::steady_clock::now();
    char Program[] = KX_CURL_COMMAND;
    char Silent[] = "-s";
    char Fail[] = "-f";
    char Output[] = "-o";
    char Null[] = "/dev/null";
    char *Argv[] = {Program, Silent, Fail, Output, Null, Url.data(), nullptr};
    pid_t Child = -1;
    int Status = -1;
    if (posix_spawn(&Child, Program, nullptr, nullptr, Argv, environ) != 0 || waitpid(Child, &Status, 0) != Child ||
        !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
      State.SkipWithError("the curl command failed");
      break;
    }
    gCommand.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    gCommand.Runs++;
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FILE_SIZE));
}

// The simulator's share alone: one pool buffer of the file's size taken (and filled) and given back.
void BM_SimulatorPoolOnly(benchmark::State &State) {
  sim::Simulator Sim;
  for (auto _ : State) {
    VOID *Buffer = nullptr;
    if (Sim.BootServices()->AllocatePool(EfiBootServicesData, FILE_SIZE, &Buffer) != EFI_SUCCESS) {
      State.SkipWithError("no pool");
      break;
    }
    (void)Sim.BootServices()->FreePool(Buffer);
  }
}

BENCHMARK(BM_CurlCommandToDevNull)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceIntoPool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulatorPoolOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // Firmware pool is memory that is already there. The host's allocator would map fresh pages for
  // every 64 MiB buffer and fault them in on the simulator's fill, which is the host's cost and not
  // the service's; keeping large blocks on the heap takes it out where the allocator allows it (the
  // sanitizer builds' allocator ignores this, and their times include the page faults).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gService.Runs != 0 && gCommand.Runs != 0) {
    std::printf("service download call / curl command, mean wall time: %.3f "
                "(%.1f ms / %.1f ms over %ld and %ld runs)\n",
                gService.Mean() / gCommand.Mean(), gService.Mean() * 1e3, gCommand.Mean() * 1e3, gService.Runs,
                gCommand.Runs);
  }
  return 0;
}
