// The network set-up around every download, with this test's own definition of the set-up in
// place of the interface selection: up before the download, down after it in every case, and a failed
// set-up ends the fetch with its own status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AcquireFixture.h"
#include "recovery/acquire/RecoveryNetwork.h"

namespace {

std::vector<std::string> gNetworkCalls;
EFI_STATUS gUpStatus = EFI_SUCCESS;

} // namespace

EFI_STATUS ConfigureRecoveryNetwork(RecoveryNetworkDirection Direction) {
  const bool Up = Direction == RecoveryNetworkUp;
  gNetworkCalls.push_back(Up ? "up" : "down");
  return Up ? gUpStatus : EFI_SUCCESS;
}

namespace acquire_test {
namespace {

class NetworkSeamTest : public AcquireTest {
protected:
  void SetUp() override {
    AcquireTest::SetUp();
    gNetworkCalls.clear();
    gUpStatus = EFI_SUCCESS;
    Downloads.BeforeDownload = [](RecoveryDownloadScript *, const CHAR8 *) { gNetworkCalls.push_back("download"); };
  }
  EFI_STATUS Fetch() {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = FetchRecoveryFile(SourceNetwork, u"a.bin", &Buffer, &Size);
    if (Buffer != nullptr) {
      FreePool(Buffer);
    }
    return Status;
  }
};

TEST_F(NetworkSeamTest, EveryDownloadIsBracketedByUpAndDown) {
  PutFile(SourceNetwork, "a.bin", "data");
  EXPECT_EQ(Fetch(), EFI_SUCCESS);
  PutFile(SourceNetwork, "a.bin", "", EFI_TIMEOUT);
  Served.erase(Served.begin());
  RefreshDownloads();
  EXPECT_EQ(Fetch(), EFI_TIMEOUT);
  EXPECT_EQ(gNetworkCalls, (std::vector<std::string>{"up", "download", "down", "up", "download", "down"}));
}

TEST_F(NetworkSeamTest, AFailedSetUpEndsTheFetchWithItsStatusAndStillPutsTheNetworkBack) {
  PutFile(SourceNetwork, "a.bin", "data");
  constexpr EFI_STATUS NoInterface = 0xC00000000001010FULL;
  gUpStatus = NoInterface;
  EXPECT_EQ(Fetch(), NoInterface);
  EXPECT_EQ(gNetworkCalls, (std::vector<std::string>{"up", "down"}));
  EXPECT_FALSE(Downloads.Options[RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE].Set) << "the service was not touched";
}

} // namespace
} // namespace acquire_test
