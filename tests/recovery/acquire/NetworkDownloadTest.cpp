// One network download as the recovery brackets it: the interface brought up from the options of
// the real-transfer download service, the file fetched from our loopback HTTP server, the
// interface's settings put back. The service describes the set-up's own failures too.
#include <gtest/gtest.h>

#include <cstring>

#include "LoopbackServer.h"
#include "platform/host/CurlDownloadService.h"
#include "platform/host/NetworkInterface.h"
#include "platform/host/NetworkServices.h"
#include "recovery/acquire/RecoveryNetwork.h"
#include "support/SimulatorTest.h"

namespace {

class NetworkDownloadTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Service.Install(), EFI_SUCCESS);
    ASSERT_EQ(Nic.Install(gBS), EFI_SUCCESS);
    Nic.Ip4.StartStatic({192, 168, 5, 10}, {255, 255, 255, 0}, {{192, 168, 5, 1}}, {});
    Nic.Nic.Address = {10, 0, 2, 15};
    Nic.Nic.Mask = {255, 255, 255, 0};
    Nic.Nic.First = {10, 0, 2, 15};
    Folder.Write("recovery.sig", File);
  }
  RECOVERY_DOWNLOAD_PROTOCOL *Protocol() { return Service.Protocol(); }
  void SetByte(UINTN Option, UINT8 Value) { ASSERT_EQ(Protocol()->SetOption(Protocol(), Option, &Value), EFI_SUCCESS); }

  sim::CurlDownloadService Service{Sim.BootServices(), Sim.Log};
  sim::NetworkInterface Nic{Sim.Log, {.Name = u"eth0", .MediaDetection = true, .MediaPresent = true}, 0};
  ServedFolder Folder;
  const std::vector<unsigned char> File = PatternBytes(4096 + 3, 5);
};

TEST_F(NetworkDownloadTest, ADownloadBetweenUpAndDownLeavesTheInterfaceAsItWas) {
  LoopbackServer Http("loopback_http.py", {"--root", Folder.Path(), "--lifetime", "60"});
  ASSERT_TRUE(Http.Running());
  SetByte(RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, 0);
  SetByte(RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, 0);

  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyDhcp);
  const CHAR8 *Forwarded = nullptr;
  ASSERT_EQ(Protocol()->GetOption(Protocol(), RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST, &Forwarded), EFI_SUCCESS);
  EXPECT_STREQ(Forwarded, "10.0.2.15");

  UINT64 Expected = File.size();
  ASSERT_EQ(Protocol()->SetOption(Protocol(), RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Expected), EFI_SUCCESS);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  const std::string Url = Http.Url("http", "", "recovery.sig");
  ASSERT_EQ(Protocol()->Download(Protocol(), Url.c_str(), &Buffer, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, File.size());
  EXPECT_EQ(std::memcmp(Buffer, File.data(), Size), 0);
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);

  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyStatic);
  EXPECT_EQ(Nic.Ip4.StationAddress(), (sim::Ip4Address{192, 168, 5, 10}));
  EXPECT_EQ(Nic.Ip4.Gateways(), (std::vector<sim::Ip4Address>{{192, 168, 5, 1}}));
}

TEST_F(NetworkDownloadTest, ASetUpFailureIsOneOfTheServicesStatusesWithItsText) {
  SetByte(RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, 1);
  ASSERT_EQ(Protocol()->SetOption(Protocol(), RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, "10.1.2.3"), EFI_SUCCESS);
  ASSERT_EQ(Protocol()->SetOption(Protocol(), RECOVERY_DOWNLOAD_OPTION_STATIC_MASK, "255.255.255.0"), EFI_SUCCESS);
  ASSERT_EQ(Protocol()->SetOption(Protocol(), RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, "10.1.2"), EFI_SUCCESS);
  const EFI_STATUS Status = ConfigureRecoveryNetwork(RecoveryNetworkUp);
  EXPECT_EQ(Status, RECOVERY_NETWORK_ADDRESS_UNPARSABLE);
  EXPECT_EQ(Status & RECOVERY_DOWNLOAD_STATUS_BITS, RECOVERY_DOWNLOAD_STATUS_BITS);
  CHAR16 *Text = nullptr;
  ASSERT_EQ(Protocol()->DescribeStatus(Status, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"A network address in the recovery settings cannot be read.");
  EXPECT_EQ(gBS->FreePool(Text), EFI_SUCCESS);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(Nic.Ip4.StationAddress(), (sim::Ip4Address{192, 168, 5, 10}));
}

} // namespace
