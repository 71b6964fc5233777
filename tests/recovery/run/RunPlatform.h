// A whole simulated platform for the recovery run: the driver started through its real entry
// point, the HII database, PCDs, status codes and the SMM channel, the dialog services, the
// settings, download, crypto and regex services, the RAM-disk storage stack, an embedded device
// volume, a local volume labelled "TM_AED", the network support image and the recovery agent.
// One platform is one boot: a test builds it, starts a recovery and looks at what the platform
// saw. The fault sweeps build a fresh one for every run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recovery/core/ServiceDoubles.h"
#include "platform/host/BootDisplayServices.h"
#include "platform/host/DialogServices.h"
#include "platform/host/MemoryVolume.h"
#include "platform/host/NetworkInterface.h"
#include "platform/host/Simulator.h"
#include "platform/host/StorageStack.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/acquire/ManifestCandidates.h"
#include "recovery/core/FirmwareMessage.h"

namespace run_test {

struct AgentFile {
  std::string Path; // as the manifest writes it
  std::string Bytes;
  bool Corrupt = false; // the source serves other bytes than the manifest's digest names
  bool Missing = false; // listed, but the source does not have it
};

// What the agent's entry point found when the firmware started it.
struct AgentView {
  std::vector<UINT8> LoadOptions;
  std::optional<UINT16> BootCurrent;
  std::optional<std::vector<UINT8>> BootOption; // the Boot#### BootCurrent names
  bool WatchdogArmed = false;
  std::vector<std::u16string> Files;                                   // on the volume it was started from
  std::vector<std::pair<std::u16string, std::vector<UINT8>>> Contents; // the files' bytes
  std::vector<std::u16string> AgentVariables; // the configuration variables present, in store order
  bool LoaderReadableByPath = false;          // its own file, read by the full path of its device and file
};

struct SeenMessage {
  UINT8 FunctionCode;
  RecoveryEventRecord Record;
};

// The signing key of the test run, made once by OpenSSL.
const std::vector<UINT8> &SigningKeyModulus();
std::string ManifestFor(UINT16 Version, const std::vector<AgentFile> &Files);

// The agent's loader as the manifest lists it, and its bytes (an x64 application the simulator
// knows by them).
inline const std::string AgentLoaderPath = "efi\\boot\\bootx64.efi";
std::string AgentLoaderBytes();

class RunPlatform {
public:
  RunPlatform();
  ~RunPlatform();
  RunPlatform(const RunPlatform &) = delete;
  RunPlatform &operator=(const RunPlatform &) = delete;

  // Loads and starts VexOsRecovery.efi; the network support image's volume becomes its own.
  EFI_STATUS StartDriver();
  // StartRecovery through OS_RECOVERY_PROTOCOL; the reset that ended it, if any. When it came
  // back instead, its status is in StartStatus.
  std::optional<sim::ResetRecord> Recover(UINT32 Trigger, const UINT8 *RequestData);

  // A signed manifest for Files and the files themselves on the source of Kind.
  void PublishAgent(RecoverySourceKind Kind, UINT16 Version, const std::vector<AgentFile> &Files);
  // Only the files an agent of that version needs: the loader and one payload file.
  void PublishStandardAgent(RecoverySourceKind Kind, UINT16 Version, bool Corrupt = false, bool Missing = false);
  void PutInfoLog(std::vector<UINT8> Bytes);
  std::optional<std::vector<UINT8>> InfoLog() const;
  std::optional<UINT32> RecoveryStatus() const;

  // What the platform saw.
  std::vector<UINT8> CodesSent() const;
  const SeenMessage *LastMessageOf(UINT8 Code) const;
  std::vector<std::u16string> ScreenLines() const; // of every screen, in order
  // Names of the agent configuration variables written, in write order.
  std::vector<std::string> AgentVariableWrites() const;
  // Hands back the module state that lives until the reset, so the leak check sees the rest.
  void ReleaseBootState();
  std::string Leaks() const;

  sim::Simulator Sim;
  sim::DialogServices Dialogs{Sim.Log};
  ServiceDoubles Services;
  sim::StorageStack Storage;
  RecoverySettingsScript Settings{};
  RecoveryDownloadScript Downloads{};
  sim::MemoryVolume Embedded;
  sim::MemoryVolume Local;
  // A wired interface with a cable and DHCP, so the network set-up before each download finds one.
  sim::NetworkInterface Nic{Sim.Log, {.Name = u"eth0", .MediaDetection = true, .MediaPresent = true}, 0};
  std::vector<SeenMessage> Messages;
  EFI_STATUS SmmAnswer = EFI_SUCCESS;
  std::optional<EFI_STATUS> StartStatus;
  UINT8 SmmResetRequest = 0;

  std::vector<AgentView> AgentStarts;
  EFI_STATUS AgentAnswer = EFI_SUCCESS;
  std::string NetworkBase = "http://127.0.0.1/agent/";
  // Runs when the configuration flags are asked for after the OS-image settings were read: the
  // last outside call before the agent's load option is built.
  std::function<void()> BeforeLoadOption;
  UINT32 ImageSettingsReads = 0;

  // Which files each source served, file path first, in the order asked.
  struct ServedFile {
    std::string Url;
    std::string Bytes;
  };
  std::vector<ServedFile> Served;

  static RunPlatform *Current;

private:
  void RefreshDownloads();
  void AnswerSmm(FirmwareMessage &Message);
  std::vector<RecoveryDownloadFile> DownloadTable_;
  std::vector<UINT8> FirmwareVolumePath_;
  std::vector<UINT8> LocalPath_;
  std::vector<UINT8> EmbeddedPath_;
  std::vector<UINT8> Cmos_ = std::vector<UINT8>(256, 0);
  EFI_HANDLE DriverImage_ = nullptr;
};

} // namespace run_test
