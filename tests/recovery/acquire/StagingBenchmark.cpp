// Staging a 256 MiB agent (one large file and 200 small ones) from the local recovery volume onto
// the RAM disk's volume, beside the least any staging must do with the same bytes: read every file
// once and hash it twice with the same SHA-256. Staging adds the manifest walk, the folders, the
// write, the read-back copy and the progress box; the ratio of the two times says what they cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/DialogServices.h"
#include "platform/host/MemoryVolume.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/standin/CryptoService.h"
#include "platform/standin/RegularExpressionService.h"
#include "platform/standin/Sha256.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/acquire/FileDigest.h"
#include "recovery/acquire/RecoveryAcquire.h"
#include "recovery/ui/StringPackages.h"

namespace {

// The agent's size in MiB is the benchmark's argument: 256 for the measurement, 16 for the quick
// run CI makes.
constexpr size_t SmallFiles = 200;
constexpr size_t SmallFileBytes = 16u << 10;

struct AgentOnDisk {
  std::u16string Path;
  std::vector<UINT8> Digest;
};

std::string Hex(const std::vector<UINT8> &Bytes) {
  std::string Text;
  for (UINT8 Byte : Bytes) {
    char Two[3];
    std::snprintf(Two, sizeof(Two), "%02x", Byte);
    Text += Two;
  }
  return Text;
}

std::vector<UINT8> Digest(const std::vector<UINT8> &Bytes) {
  std::vector<UINT8> Out(32);
  Sha256HashAll(Bytes.data(), Bytes.size(), Out.data());
  return Out;
}

// The platform of one benchmark: the local volume with the agent, the RAM disk's volume, and the
// services the staging asks.
struct Platform {
  sim::Simulator Sim;
  sim::DialogServices Dialogs{Sim.Log};
  sim::MemoryVolume Local;
  sim::MemoryVolume RamDisk;
  std::vector<AgentOnDisk> Files;
  std::string Manifest;
  RecoveryAcquireHooks Hooks{};
  bool Ready = false;

  explicit Platform(size_t AgentBytes) {
    InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
    EFI_HANDLE Handle = nullptr;
    EFI_HII_HANDLE Main = nullptr;
    if (Sim.Hii.Install(gBS) != EFI_SUCCESS || RegisterMainPackageList(&Main) != EFI_SUCCESS ||
        Dialogs.InstallAll(gBS) != EFI_SUCCESS || InstallRegularExpressionService(gBS, &Handle) != EFI_SUCCESS) {
      return;
    }
    Handle = nullptr;
    if (InstallCryptoService(gBS, &Handle, CryptoServiceMembers::All) != EFI_SUCCESS ||
        LocateCryptoService() != EFI_SUCCESS) {
      return;
    }
    Local.SetLabel(u"TM_AED");
    Manifest = "agent_version=1\r\n";
    auto Add = [&](const std::u16string &Path, std::vector<UINT8> Bytes) {
      AgentOnDisk File{Path, Digest(Bytes)};
      Manifest +=
          Hex(File.Digest) + " " + std::string(Path.begin(), Path.end()) + " " + std::to_string(Bytes.size()) + "\r\n";
      Local.AddFile(Path, std::move(Bytes));
      Files.push_back(std::move(File));
    };
    std::vector<UINT8> Large(AgentBytes - SmallFiles * SmallFileBytes);
    for (size_t Index = 0; Index < Large.size(); Index++) {
      Large[Index] = static_cast<UINT8>(Index * 131 + (Index >> 12));
    }
    Add(u"sources\\boot.wim", std::move(Large));
    for (size_t Index = 0; Index < SmallFiles; Index++) {
      std::vector<UINT8> Small(SmallFileBytes, static_cast<UINT8>(Index));
      const std::string Number = std::to_string(Index);
      Add(u"efi\\agent\\part" + std::u16string(Number.begin(), Number.end()) + u".bin", std::move(Small));
    }
    EFI_HANDLE LocalHandle = nullptr;
    EFI_HANDLE DiskHandle = nullptr;
    if (Local.Install(gBS, &LocalHandle, nullptr) != EFI_SUCCESS ||
        RamDisk.Install(gBS, &DiskHandle, nullptr) != EFI_SUCCESS) {
      return;
    }
    Hooks.LocalDriveAllowed = [] { return static_cast<BOOLEAN>(TRUE); };
    SetRecoveryAcquireHooks(&Hooks);
    UINT8 *ManifestCopy = static_cast<UINT8 *>(AllocateCopyPool(Manifest.size(), Manifest.data()));
    UINT8 *SignatureCopy = static_cast<UINT8 *>(AllocateZeroPool(256));
    Ready = AddManifestCandidate(ManifestCopy, Manifest.size(), SourceLocalDrive, SignatureCopy, 256) == EFI_SUCCESS;
  }
  ~Platform() {
    SetRecoveryAcquireHooks(nullptr);
    InitializeDriverLib(nullptr, nullptr);
  }
};

void StageAgent(benchmark::State &State) {
  const size_t AgentBytes = static_cast<size_t>(State.range(0)) << 20;
  Platform P(AgentBytes);
  if (!P.Ready) {
    State.SkipWithError("platform not set up");
    return;
  }
  for (auto _ : State) {
    if (StageCandidateFiles(P.RamDisk.Handle(), ManifestCandidates[0], TriggerUser) != EFI_SUCCESS) {
      State.SkipWithError("staging failed");
      break;
    }
    State.PauseTiming();
    (void)P.RamDisk.Remove(u"sources");
    (void)P.RamDisk.Remove(u"efi");
    State.ResumeTiming();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(AgentBytes));
}

// Every file read once from the same volume and its digest checked twice through the same service.
void ReadOnceHashTwice(benchmark::State &State) {
  const size_t AgentBytes = static_cast<size_t>(State.range(0)) << 20;
  Platform P(AgentBytes);
  if (!P.Ready) {
    State.SkipWithError("platform not set up");
    return;
  }
  for (auto _ : State) {
    for (const AgentOnDisk &File : P.Files) {
      VOID *Buffer = nullptr;
      UINTN Size = 0;
      if (ReadFileFromVolume(P.Local.Handle(), File.Path.c_str(), &Buffer, &Size, 0) != EFI_SUCCESS ||
          VerifyFileDigest(Buffer, Size, File.Digest.data()) != EFI_SUCCESS ||
          VerifyFileDigest(Buffer, Size, File.Digest.data()) != EFI_SUCCESS) {
        State.SkipWithError("floor read failed");
        return;
      }
      FreePool(Buffer);
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(AgentBytes));
}

BENCHMARK(ReadOnceHashTwice)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(StageAgent)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
