// What the recovery applies to the chosen interface, what it puts back afterwards, and the
// variable that is there exactly while it changes IPv4 settings.
#include <gtest/gtest.h>

#include "RecoveryNetworkFixture.h"

namespace {

using Ip4ConfigBackupTest = RecoveryNetworkTest;
using sim::Ip4Address;

// Runs ConfigureRecoveryNetwork up and down against a simulated wired interface and checks what
// the IPv4 settings become and what returns. A test gives the interface its starting settings, or
// a read that will fail, before the up, because the up is where the settings are saved; the down
// then works from that save. Results are seen in two ways: Ip4State snapshots compare the settings
// as a whole, and the record of SetData calls shows which writes were made, in which order and
// under which variable state. Clearing that record between up and down leaves only the writes of
// the restore.
struct Ip4State {
  UINT32 Policy;
  Ip4Address Station;
  Ip4Address Mask;
  std::vector<Ip4Address> Gateways;
  std::vector<Ip4Address> Dns;
  bool operator==(const Ip4State &) const = default;
};

// Returns copies, so a snapshot stays as it was while the model changes. The values are matched to
// the members by position: a new member of Ip4State needs its value at the same place here.
Ip4State StateOf(const sim::Ip4Config2Model &Ip4) {
  return {Ip4.Policy(), Ip4.StationAddress(), Ip4.SubnetMask(), Ip4.Gateways(), Ip4.DnsServers()};
}

// Drops the data and keeps the order, so one comparison covers both which settings were written
// and in what sequence.
std::vector<EFI_IP4_CONFIG2_DATA_TYPE> TypesOf(const std::vector<sim::Ip4SetDataRecord> &Calls) {
  std::vector<EFI_IP4_CONFIG2_DATA_TYPE> Types;
  for (const auto &Call : Calls) {
    Types.push_back(Call.Type);
  }
  return Types;
}

TEST_F(Ip4ConfigBackupTest, AStaticInterfaceGetsItsAddressGatewayAndDnsBackAfterADhcpDownload) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Ip4.StartStatic(Ip(192, 168, 5, 10), Ip(255, 255, 255, 0), {Ip(192, 168, 5, 1)},
                      {Ip(192, 168, 5, 53), Ip(9, 9, 9, 9)});
  Nic.Nic.Address = Ip(10, 0, 2, 15);
  Nic.Nic.Mask = Ip(255, 255, 255, 0);
  // Must be taken before the up, which replaces the address and the policy.
  const Ip4State Before = StateOf(Nic.Ip4);

  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyDhcp);
  EXPECT_EQ(Nic.Ip4.StationAddress(), Ip(10, 0, 2, 15));
  EXPECT_EQ(Nic.Nic.FinishCalls, 1u);

  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Nic.Ip4), Before);
}

TEST_F(Ip4ConfigBackupTest, ADhcpInterfaceGoesBackToDhcpAfterAStaticDownload) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Ip4.StartDhcp(); // a fresh interface starts static, as OVMF's does
  Nic.Ip4.SetLease(Ip(172, 16, 0, 9), Ip(255, 255, 0, 0));
  UseStatic("10.1.2.3", "255.255.255.0", "10.1.2.1");

  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyStatic);
  EXPECT_EQ(Nic.Ip4.StationAddress(), Ip(10, 1, 2, 3));
  EXPECT_EQ(Nic.Ip4.SubnetMask(), Ip(255, 255, 255, 0));
  EXPECT_EQ(Nic.Ip4.Gateways(), std::vector<Ip4Address>{Ip(10, 1, 2, 1)});
  // The policy comes first because a manual address can be written only while the policy is
  // static.
  EXPECT_EQ(TypesOf(Nic.Ip4.SetDataCalls()),
            (std::vector<EFI_IP4_CONFIG2_DATA_TYPE>{Ip4Config2DataTypePolicy, Ip4Config2DataTypeManualAddress,
                                                    Ip4Config2DataTypeGateway}));
  EXPECT_EQ(Nic.Nic.AcquireCalls, 0u) << "a static address needs no lease";
  EXPECT_FALSE(Download.Options[RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST].Set) << "only a lease is forwarded";

  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyDhcp);
  // The address and gateway of the download must be gone too, not merely be overruled by the DHCP
  // policy.
  EXPECT_TRUE(Nic.Ip4.ManualAddresses().empty());
  EXPECT_TRUE(Nic.Ip4.Gateways().empty());
}

TEST_F(Ip4ConfigBackupTest, AStaticPolicyWithoutAnAddressIsRestoredThroughDhcpWithNothingSet) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Ip4.StartStatic({}, {}, {}, {});
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  // Forgets the writes of the up, so that the calls read below are those of the restore alone.
  Nic.Ip4.ClearRecord();
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  const auto &Calls = Nic.Ip4.SetDataCalls();
  ASSERT_EQ(TypesOf(Calls),
            (std::vector<EFI_IP4_CONFIG2_DATA_TYPE>{Ip4Config2DataTypePolicy, Ip4Config2DataTypePolicy}));
  // The first write selects DHCP and the second goes back to static; no address write follows, as
  // there was none to save.
  EXPECT_EQ(ReadUnaligned32(Calls[0].Data.data()), static_cast<UINT32>(Ip4Config2PolicyDhcp));
  EXPECT_EQ(ReadUnaligned32(Calls[1].Data.data()), static_cast<UINT32>(Ip4Config2PolicyStatic));
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyStatic);
  EXPECT_TRUE(Nic.Ip4.ManualAddresses().empty());
}

// A save that stopped at the read of FailingRead: the download still gets its address, and the
// restore puts back nothing it does not hold.
void ExpectNothingRestored(Ip4ConfigBackupTest &Test, sim::NetworkInterface &Nic,
                           EFI_IP4_CONFIG2_DATA_TYPE FailingRead) {
  // A static start makes a restore visible: the up leaves DHCP behind, so a policy put back would
  // read as static at the end.
  Nic.Ip4.StartStatic(Ip(192, 168, 5, 10), Ip(255, 255, 255, 0), {Ip(192, 168, 5, 1)}, {});
  // Set before the up, because that is when the settings are read for the save.
  Nic.Ip4.FailGetData(FailingRead, EFI_DEVICE_ERROR);
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS) << "the save never fails its caller";
  Nic.Ip4.ClearRecord();
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_TRUE(Nic.Ip4.SetDataCalls().empty());
  EXPECT_EQ(Nic.Ip4.Policy(), Ip4Config2PolicyDhcp) << "what the recovery applied stays";
  (void)Test;
}

TEST_F(Ip4ConfigBackupTest, ASaveStoppedAtThePolicyRestoresNothing) {
  ExpectNothingRestored(*this, AddWired(true), Ip4Config2DataTypePolicy);
}

TEST_F(Ip4ConfigBackupTest, ASaveStoppedAtTheInterfaceInformationRestoresNothing) {
  ExpectNothingRestored(*this, AddWired(true), Ip4Config2DataTypeInterfaceInfo);
}

TEST_F(Ip4ConfigBackupTest, InterfaceInformationTooShortForItsAddressesIsNotSaved) {
  sim::NetworkInterface &Nic = AddWired(true);
  // The information now ends two bytes into the four-byte mask: the station address is complete,
  // the mask is not.
  Nic.Ip4.ShortenInterfaceInfo(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, SubnetMask) + 2);
  // Ip4Config2DataTypeMaximum only marks the end of the enumeration, so no real read fails and the
  // short length alone stops the save.
  ExpectNothingRestored(*this, Nic, Ip4Config2DataTypeMaximum);
}

TEST_F(Ip4ConfigBackupTest, ASecondSaveBeforeTheRestoreKeepsTheInterfacesOwnSettings) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Ip4.StartStatic(Ip(192, 168, 5, 10), Ip(255, 255, 255, 0), {Ip(192, 168, 5, 1)}, {Ip(192, 168, 5, 53)});
  Nic.Nic.Address = Ip(10, 0, 2, 15);
  Nic.Nic.Mask = Ip(255, 255, 255, 0);
  const Ip4State Before = StateOf(Nic.Ip4);
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(StateOf(Nic.Ip4), Before);
  // The fixture's leak check shows that the second save took no buffers of its own.
}

TEST_F(Ip4ConfigBackupTest, TheVariableExistsDuringEveryChangeAndOnlyThen) {
  sim::NetworkInterface &Nic = AddWired(true);
  Nic.Ip4.StartStatic(Ip(192, 168, 5, 10), Ip(255, 255, 255, 0), {Ip(192, 168, 5, 1)}, {Ip(192, 168, 5, 53)});
  UseStatic("10.1.2.3", "255.255.255.0", "10.1.2.1");
  EXPECT_FALSE(SuppressionVariableExists());
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_FALSE(SuppressionVariableExists()) << "deleted right after the change";
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_FALSE(SuppressionVariableExists());

  // An empty record would let the loop below pass without checking anything.
  ASSERT_FALSE(Nic.Ip4.SetDataCalls().empty());
  // The record is not cleared after the up, so it covers the writes of both directions. The flag
  // in each entry speaks for the time inside the calls, which the checks above, made between them,
  // cannot see.
  for (const sim::Ip4SetDataRecord &Call : Nic.Ip4.SetDataCalls()) {
    EXPECT_TRUE(Call.BackupSuppressed) << "SetData of type " << Call.Type;
  }
  const auto Writes = Sim.Log.OfKind("SetVariable");
  const auto Deletes = Sim.Log.OfKind("DeleteVariable");
  ASSERT_EQ(Writes.size(), 2u) << "one around the up, one around the down";
  ASSERT_EQ(Deletes.size(), 2u);
  // Attributes 0x6 are boot-service access (2) plus runtime access (4). The non-volatile bit (1)
  // is absent, so the variable does not outlive a reset.
  EXPECT_NE(Writes[0].Detail.find("SuppressNetworkConfigBackup " + sim::GuidText(NETWORK_BACKUP_VARIABLE_GUID) +
                                  " attributes=0x6"),
            std::string::npos)
      << Writes[0].Detail;
}

TEST_F(Ip4ConfigBackupTest, TheVariableIsTakenAwayEvenWhenTheConfigurationFails) {
  AddWired(true);
  UseStatic("10.1.2.3", "255.255.255.0", "10.1.3.1");
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), RECOVERY_NETWORK_GATEWAY_OUTSIDE_SUBNET);
  EXPECT_FALSE(SuppressionVariableExists());
  // One deletion shows that the variable had been written and was then removed, not that the up
  // failed before setting it.
  EXPECT_EQ(Sim.Log.OfKind("DeleteVariable").size(), 1u);
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

} // namespace
