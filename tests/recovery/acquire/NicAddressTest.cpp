// The address the chosen interface gets: the static configuration of the download service's
// options, checked before anything is changed, or a lease that is forwarded to the service.
#include <gtest/gtest.h>

#include "RecoveryNetworkFixture.h"

namespace {

using NicAddressTest = RecoveryNetworkTest;

struct StaticRow {
  const char *Name;
  const char *Address;
  const char *Mask;
  const char *Gateway;
  EFI_STATUS Status;
};

const StaticRow STATIC_ROWS[] = {
    {.Name = "usable", .Address = "10.1.2.3", .Mask = "255.255.255.0", .Gateway = "10.1.2.1", .Status = EFI_SUCCESS},
    {.Name = "prefix length ignored",
     .Address = "10.1.2.3/24",
     .Mask = "255.255.255.0",
     .Gateway = "10.1.2.1",
     .Status = EFI_SUCCESS},
    {.Name = "unparsable address",
     .Address = "10.1.2",
     .Mask = "255.255.255.0",
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_ADDRESS_UNPARSABLE},
    {.Name = "unparsable mask",
     .Address = "10.1.2.3",
     .Mask = "255.255.255.0x",
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_ADDRESS_UNPARSABLE},
    {.Name = "unparsable gateway",
     .Address = "10.1.2.3",
     .Mask = "255.255.255.0",
     .Gateway = "gateway",
     .Status = RECOVERY_NETWORK_ADDRESS_UNPARSABLE},
    {.Name = "gateway outside the subnet",
     .Address = "10.1.2.3",
     .Mask = "255.255.255.0",
     .Gateway = "10.1.3.1",
     .Status = RECOVERY_NETWORK_GATEWAY_OUTSIDE_SUBNET},
    {.Name = "address host part zero",
     .Address = "10.1.2.0",
     .Mask = "255.255.255.0",
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID},
    {.Name = "address host part ones",
     .Address = "10.1.2.255",
     .Mask = "255.255.255.0",
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID},
    {.Name = "mask not contiguous",
     .Address = "10.1.2.3",
     .Mask = "255.0.255.0",
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "mask all ones",
     .Address = "10.1.2.3",
     .Mask = "255.255.255.255",
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_MASK_INVALID},
    {.Name = "gateway host part ones",
     .Address = "10.1.2.3",
     .Mask = "255.255.255.0",
     .Gateway = "10.1.2.255",
     .Status = RECOVERY_NETWORK_GATEWAY_HOST_PART_INVALID},
    {.Name = "missing mask reads as 0.0.0.0",
     .Address = "10.1.2.3",
     .Mask = nullptr,
     .Gateway = "10.1.2.1",
     .Status = RECOVERY_NETWORK_MASK_INVALID},
};

TEST_F(NicAddressTest, StaticOptionsAreCheckedBeforeAnyIpv4Change) {
  for (const StaticRow &Row : STATIC_ROWS) {
    SCOPED_TRACE(Row.Name);
    sim::NetworkInterface &Nic = Interfaces.empty() ? AddWired(true) : *Interfaces.front();
    Nic.Ip4.StartStatic(sim::Ip4Address{192, 168, 5, 10}, Ip(255, 255, 255, 0), {Ip(192, 168, 5, 1)}, {});
    Nic.Ip4.ClearRecord();
    UseStatic(Row.Address, Row.Mask == nullptr ? "" : Row.Mask, Row.Gateway);
    if (Row.Mask == nullptr) {
      Download.Options[RECOVERY_DOWNLOAD_OPTION_STATIC_MASK].Set = FALSE;
    }
    EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), Row.Status);
    if (Row.Status == EFI_SUCCESS) {
      EXPECT_EQ(Nic.Ip4.StationAddress(), Ip(10, 1, 2, 3));
      EXPECT_EQ(Nic.Nic.FinishCalls, 1u);
      Nic.Nic.FinishCalls = 0;
    } else {
      EXPECT_TRUE(Nic.Ip4.SetDataCalls().empty()) << "nothing of the interface changed";
      EXPECT_EQ(Nic.Nic.FinishCalls, 0u);
    }
    EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
    EXPECT_EQ(Nic.Ip4.StationAddress(), Ip(192, 168, 5, 10));
  }
}

TEST_F(NicAddressTest, ALeaseIsAppliedAsDhcpAndItsAddressesForwarded) {
  struct Row {
    const char *Name;
    bool HasSecond;
    const char *Expected;
  };
  for (const Row &Case : {Row{.Name = "one", .HasSecond = false, .Expected = "10.0.2.15"},
                          Row{.Name = "two", .HasSecond = true, .Expected = "10.0.2.15,255.255.255.255"}}) {
    SCOPED_TRACE(Case.Name);
    sim::NetworkInterface &Nic = Interfaces.empty() ? AddWired(true) : *Interfaces.front();
    Nic.Nic.Address = Ip(10, 0, 2, 15);
    Nic.Nic.Mask = Ip(255, 255, 255, 0);
    Nic.Nic.First = Ip(10, 0, 2, 15);
    Nic.Nic.Second = Ip(255, 255, 255, 255);
    Nic.Nic.HasSecond = Case.HasSecond;
    SetNumberOption(RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, 0);
    ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
    EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyDhcp);
    EXPECT_STREQ(Download.Options[RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST].Text, Case.Expected);
    EXPECT_LT(Sim.Log.Find("NicAddress", "AcquireAddress"), Sim.Log.Find("Ip4Config2", "SetData Policy"));
    EXPECT_LT(Sim.Log.Find("Ip4Config2", "SetData Policy"), Sim.Log.Find("NicAddress", "Finish"));
    EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  }
}

TEST_F(NicAddressTest, TheAddressListIsForwardedOnlyWhenTheLockIsReadAndOpen) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Nic.First = Ip(10, 0, 2, 15);
  for (bool LockSet : {false, true}) {
    SCOPED_TRACE(LockSet ? "locked" : "lock not set");
    if (LockSet) {
      SetNumberOption(RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, 1);
    }
    ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
    EXPECT_FALSE(Download.Options[RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST].Set);
    EXPECT_EQ(Nic.Nic.PairCalls, 0u);
    EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  }
}

TEST_F(NicAddressTest, AFailedLeaseOrUnreadableChoiceEndsTheSetUpWithItsStatus) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Nic.AcquireStatus = EFI_TIMEOUT;
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_TIMEOUT);
  EXPECT_TRUE(Nic.Ip4.SetDataCalls().empty());
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);

  Nic.Nic.AcquireStatus = EFI_SUCCESS;
  Download.Options[RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG].Set = FALSE;
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_NOT_FOUND);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicAddressTest, AFailedPolicyChangeIsReturnedAndTheGatewaysAnswerDecidesAStaticOne) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Ip4.FailSetData(Ip4Config2DataTypePolicy, EFI_DEVICE_ERROR);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Nic.Nic.FinishCalls, 0u);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);

  UseStatic("10.1.2.3", "255.255.255.0", "10.1.2.1");
  Nic.Ip4.FailSetData(Ip4Config2DataTypeManualAddress, EFI_NOT_READY);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS) << "an address still settling is no failure";
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  Nic.Ip4.FailSetData(Ip4Config2DataTypeGateway, EFI_WRITE_PROTECTED);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

} // namespace
