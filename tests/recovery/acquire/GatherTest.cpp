// Which sources are asked for a manifest, in which order, and what becomes a candidate.
#include <gtest/gtest.h>

#include <string>

#include "AcquireFixture.h"
#include "platform/services/NetworkStart.h"

namespace acquire_test {
namespace {

// GatherRecoveryManifests is run in its modes after manifests have been published to some of the
// sources. A source counts only if it is allowed and delivers a manifest with a valid signature;
// Table shows what was kept. The download and start counters show whether the network was touched,
// and LoggedStages whether a failure was recorded.
class GatherTest : public AcquireTest {
protected:
  // The same files are published everywhere, so candidates differ only in version and source.
  const std::vector<AgentFile> Files = {{.Path = "efi\\boot\\bootx64.efi", .Bytes = "loader"}};
};

TEST_F(GatherTest, AllModeFilesEveryVerifiedManifestNewestFirst) {
  PublishAgent(SourceEmbeddedDevice, 5, Files);
  PublishAgent(SourceNetwork, 9, Files);
  ASSERT_EQ(GatherRecoveryManifests(ModeAll), EFI_SUCCESS);
  using Entry = std::pair<UINT16, RecoverySourceKind>;
  EXPECT_EQ(Table(), (std::vector<Entry>{{9, SourceNetwork}, {5, SourceEmbeddedDevice}}));
  EXPECT_EQ(NetworkSupportStarts, 1);
  EXPECT_TRUE(LoggedStages.empty());
  // The manifest buffer is compared by its stored size, as nothing here relies on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(ManifestCandidates[0]->Manifest), ManifestCandidates[0]->ManifestSize),
            ManifestFor(9, Files));
}

TEST_F(GatherTest, LocalModeWithTheLocalDriveSwitchedOffAndNoEmbeddedDeviceAsksNothing) {
  PublishAgent(SourceLocalDrive, 5, Files);
  PublishAgent(SourceNetwork, 9, Files);
  EmbeddedAllowed = FALSE;
  LocalAllowed = FALSE;
  EXPECT_EQ(GatherRecoveryManifests(ModeLocal), RECOVERY_NO_VALID_MANIFEST);
  EXPECT_EQ(Downloads.DownloadCalls, 0u);
  EXPECT_EQ(NetworkSupportStarts, 0);
  // Comparing the whole list also proves that the failure is logged just once.
  EXPECT_EQ(LoggedStages, std::vector<UINT32>{FailureStageNoManifest});
  EXPECT_TRUE(TraceSays("GatherRecoveryManifests"));
}

TEST_F(GatherTest, ASourceWhoseSignatureFailsIsDroppedAndTheNextOneStillAsked) {
  // Version 7 would lead the table if its signature were not checked.
  PublishAgent(SourceEmbeddedDevice, 7, Files);
  Embedded.AddTextFile(u"recovery.sig", "not a signature"); // overwrites the good one
  PublishAgent(SourceLocalDrive, 3, Files);
  ASSERT_EQ(GatherRecoveryManifests(ModeLocal), EFI_SUCCESS);
  using Entry = std::pair<UINT16, RecoverySourceKind>;
  EXPECT_EQ(Table(), (std::vector<Entry>{{3, SourceLocalDrive}})) << "the dropped pair's buffers are freed";
  EXPECT_EQ(Downloads.DownloadCalls, 0u) << "local mode leaves the network alone";
}

TEST_F(GatherTest, AManifestWithoutItsSignatureOrAManifestThatIsNoneGivesNoCandidate) {
  PutFile(SourceEmbeddedDevice, "recovery.mft", ManifestFor(4, Files));
  const std::string Short = "agent";
  // The signature over the short text is genuine, so this source fails for its content, while the
  // embedded one fails for its missing signature.
  const std::vector<UINT8> Signature = Key->Sign(Short);
  PutFile(SourceLocalDrive, "recovery.mft", Short);
  PutFile(SourceLocalDrive, "recovery.sig", std::string(Signature.begin(), Signature.end()));
  EXPECT_EQ(GatherRecoveryManifests(ModeLocal), RECOVERY_NO_VALID_MANIFEST);
  EXPECT_TRUE(Table().empty());
}

TEST_F(GatherTest, TheNetworkIsAskedOnlyOnceItsSupportImageRuns) {
  PublishAgent(SourceNetwork, 9, Files);
  NetworkSupportAnswer = EFI_LOAD_ERROR;
  EXPECT_EQ(GatherRecoveryManifests(ModeNetwork), RECOVERY_NO_VALID_MANIFEST);
  EXPECT_EQ(Downloads.DownloadCalls, 0u);

  NetworkSupportAnswer = EFI_ALREADY_STARTED;
  EXPECT_EQ(GatherRecoveryManifests(ModeNetwork), EFI_SUCCESS) << "already started is as good as started";
  // One download for the manifest and one for its signature; the earlier refused run added none.
  EXPECT_EQ(Downloads.DownloadCalls, 2u);
}

int gNetworkStarts = 0;
VOID EFIAPI CountStart() { gNetworkStarts++; }

TEST_F(GatherTest, TheNetworkStartServiceIsCalledWhenItIsThere) {
  // Static because the protocol stays installed when the test body returns.
  static NETWORK_START_PROTOCOL Start = {CountStart};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &NETWORK_START_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Start),
            EFI_SUCCESS);
  gNetworkStarts = 0;
  PublishAgent(SourceNetwork, 9, Files);
  // With the network switched off the start service must stay untouched, even in the mode that
  // asks all sources.
  NetworkAllowed = FALSE;
  EXPECT_EQ(GatherRecoveryManifests(ModeAll), RECOVERY_NO_VALID_MANIFEST);
  EXPECT_EQ(gNetworkStarts, 0);
  NetworkAllowed = TRUE;
  EXPECT_EQ(GatherRecoveryManifests(ModeNetwork), EFI_SUCCESS);
  // Once before the network source is read, and once more by the boot's first network set-up.
  EXPECT_EQ(gNetworkStarts, 2);
}

// The local manifest is in place but goes unused. The result is the same as for an empty search,
// yet no failure stage is logged, unlike in the local-mode test that keeps the hooks.
TEST_F(GatherTest, WithoutTheCoresHooksNoSourceIsAllowed) {
  PublishAgent(SourceLocalDrive, 5, Files);
  SetRecoveryAcquireHooks(nullptr);
  EXPECT_EQ(GatherRecoveryManifests(ModeAll), RECOVERY_NO_VALID_MANIFEST);
  EXPECT_TRUE(LoggedStages.empty());
}

} // namespace
} // namespace acquire_test
