// The fixture of the acquisition tests: a simulated platform with everything a recovery run asks
// while it brings the agent in: the HII database with the driver's strings, the dialog services,
// the regular-expression and crypto services, the settings and download services, an embedded
// device volume, a local volume labelled "TM_AED" and a volume standing for the RAM disk. The
// core's decisions come through hooks the test sets. Module state that lives for the boot (the
// candidates, the key, the base URL, the file name, the progress texts) is handed back before
// the leak check.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CandidateTableFixture.h"
#include "RsaTestKey.h"
#include "platform/host/DialogServices.h"
#include "platform/host/MemoryVolume.h"
#include "platform/host/NetworkInterface.h"
#include "platform/standin/CryptoService.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "platform/standin/RegularExpressionService.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/acquire/RecoveryAcquire.h"
#include "recovery/ui/StringPackages.h"

namespace acquire_test {

struct AgentFile {
  std::string Path; // as the manifest writes it
  std::string Bytes;
  std::optional<UINT64> DeclaredSize;  // the record's size; the content's size when none
  std::optional<std::string> DigestOf; // the record's digest is of these bytes instead
};

// "agent_version=N" and one record per file, CR LF line ends.
std::string ManifestFor(UINT16 Version, const std::vector<AgentFile> &Files);
std::string HexDigest(const std::string &Bytes);

class AcquireTest : public CandidateTableTest {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Puts a signed manifest for Files and the files themselves on the source of Kind.
  void PublishAgent(RecoverySourceKind Kind, UINT16 Version, const std::vector<AgentFile> &Files);
  // Puts raw bytes at Path on the source of Kind (network: at NetworkBase + Path).
  void PutFile(RecoverySourceKind Kind, const std::string &Path, const std::string &Bytes,
               EFI_STATUS Status = EFI_SUCCESS);
  // The download table is rebuilt from Served whenever a test changes it.
  void RefreshDownloads();
  void SetBaseUrl(const std::u16string &Url);
  std::string ReadRamDisk(const std::u16string &Path) const;
  bool TraceSays(const std::string &Text) const;     // a "Trace" timeline entry contains Text
  bool TimelineHolds(const std::string &Text) const; // any timeline entry contains Text

  static inline manifest_test::RsaTestKey *Key = nullptr;
  static inline AcquireTest *Current = nullptr;

  sim::DialogServices Dialogs{Sim.Log};
  RecoverySettingsScript Settings{};
  RecoveryDownloadScript Downloads{};
  struct ServedFile {
    std::string Url;
    std::string Bytes;
    EFI_STATUS Status;
    UINT32 ProgressSteps;
  };
  std::vector<ServedFile> Served;
  std::vector<RecoveryDownloadFile> DownloadTable;
  std::string NetworkBase = "http://127.0.0.1/agent/";

  sim::MemoryVolume Embedded;
  sim::MemoryVolume Local;
  sim::MemoryVolume RamDisk;
  // A wired interface with a cable and DHCP, so the network set-up before each download finds one.
  sim::NetworkInterface Nic{Sim.Log, {.Name = u"eth0", .MediaDetection = true, .MediaPresent = true}, 0};

  BOOLEAN EmbeddedAllowed = TRUE;
  BOOLEAN LocalAllowed = TRUE;
  BOOLEAN NetworkAllowed = TRUE;
  EFI_STATUS EmbeddedLocateStatus = EFI_SUCCESS;
  std::vector<UINT32> LoggedStages;
  RecoveryAcquireHooks Hooks{};

  // The network support image in the firmware's own volume; its entry point answers this.
  static inline EFI_STATUS NetworkSupportAnswer = EFI_SUCCESS;
  static inline int NetworkSupportStarts = 0;
  static EFI_STATUS EFIAPI NetworkSupportEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *SystemTable);
};

} // namespace acquire_test
