// The simulated network interface against what OVMF's own network stack answered in the
// http_download and network recovery scenarios: an unconfigured managed-network child reports
// EFI_NOT_STARTED with its mode filled in, IPv4 starts under the static policy with no address, a
// switch to DHCP succeeds at once while the address arrives only later, setting the policy in
// effect again keeps the lease, empty lists answer EFI_NOT_FOUND with size 0 under either policy,
// a manual address is in place as soon as SetData returns, and the NIC address service leaves the
// interface under DHCP with its lease, as a service over the firmware's IPv4 configuration must.
#include <gtest/gtest.h>

#include "platform/host/NetworkInterface.h"
#include "support/SimulatorTest.h"

namespace {

class NetworkModelTest : public SimulatorTest {
protected:
  sim::NetworkInterface &Add(sim::NetworkInterfaceSetup Setup) {
    Nic = std::make_unique<sim::NetworkInterface>(Sim.Log, std::move(Setup), 0);
    EXPECT_EQ(Nic->Install(gBS), EFI_SUCCESS);
    return *Nic;
  }
  // The station address the interface information shows, read the way a caller must: size first.
  sim::Ip4Address ReadStation(EFI_IP4_CONFIG2_PROTOCOL *Config, UINT32 *Routes) {
    UINTN Size = 0;
    EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size);
    EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data()), EFI_SUCCESS);
    const auto *Info = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer.data());
    *Routes = Info->RouteTableSize;
    return {Info->StationAddress.Addr[0], Info->StationAddress.Addr[1], Info->StationAddress.Addr[2],
            Info->StationAddress.Addr[3]};
  }
  std::unique_ptr<sim::NetworkInterface> Nic;
};

TEST_F(NetworkModelTest, UnconfiguredChildReportsNotStartedWithTheModeFilledIn) {
  sim::NetworkInterface &Interface = Add({.MediaDetection = true, .MediaPresent = true});
  VOID *Interface0 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Interface.Handle(), &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Interface0),
            EFI_SUCCESS);
  auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface0);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  VOID *Mnp0 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Mnp0), EFI_SUCCESS);
  auto *Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Mnp0);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.State, 2U);
  EXPECT_EQ(Mode.IfType, 1);
  EXPECT_TRUE(Mode.MediaPresentSupported);
  EXPECT_TRUE(Mode.MediaPresent);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
}

TEST_F(NetworkModelTest, FreshInterfaceIsStaticWithoutAnAddress) {
  sim::NetworkInterface &Interface = Add({});
  EFI_IP4_CONFIG2_PROTOCOL *Config = Interface.Ip4.Protocol();
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyMax;
  UINTN Size = sizeof(Policy);
  ASSERT_EQ(Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, Ip4Config2PolicyStatic);
  UINT32 Routes = 99;
  EXPECT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{}));
  EXPECT_EQ(Routes, 0U);
}

TEST_F(NetworkModelTest, DhcpPolicyIsTakenAtOnceAndTheLeaseArrivesLater) {
  sim::NetworkInterface &Interface = Add({});
  Interface.Ip4.SetLease({10, 0, 2, 15}, {255, 255, 255, 0});
  Interface.Ip4.DelayLease(3);
  EFI_IP4_CONFIG2_PROTOCOL *Config = Interface.Ip4.Protocol();
  EFI_IP4_CONFIG2_POLICY Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp), EFI_SUCCESS);
  UINT32 Routes = 99;
  for (int Read = 0; Read < 3; Read++) {
    EXPECT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{})) << "read " << Read;
    EXPECT_EQ(Routes, 0U);
  }
  EXPECT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{10, 0, 2, 15}));
  EXPECT_EQ(Routes, 1U); // the subnet route, as OVMF lists it
}

TEST_F(NetworkModelTest, SettingTheDhcpPolicyAgainKeepsTheLease) {
  sim::NetworkInterface &Interface = Add({});
  Interface.Ip4.SetLease({10, 0, 2, 15}, {255, 255, 255, 0});
  Interface.Ip4.DelayLease(2);
  EFI_IP4_CONFIG2_PROTOCOL *Config = Interface.Ip4.Protocol();
  EFI_IP4_CONFIG2_POLICY Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp), EFI_SUCCESS);
  UINT32 Routes = 0;
  for (int Read = 0; Read < 2; Read++) {
    ASSERT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{})) << "read " << Read;
  }
  ASSERT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{10, 0, 2, 15}));
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp), EFI_SUCCESS);
  EXPECT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{10, 0, 2, 15})) << "no new wait for a lease";
}

TEST_F(NetworkModelTest, EmptyListsAnswerNotFoundWithSizeZeroUnderEitherPolicy) {
  sim::NetworkInterface &Interface = Add({});
  Interface.Ip4.SetLease({10, 0, 2, 15}, {255, 255, 255, 0});
  EFI_IP4_CONFIG2_PROTOCOL *Config = Interface.Ip4.Protocol();
  for (EFI_IP4_CONFIG2_POLICY Policy : {Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp}) {
    ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
    for (EFI_IP4_CONFIG2_DATA_TYPE Type :
         {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
      UINTN Size = 0;
      EXPECT_EQ(Config->GetData(Config, Type, &Size, nullptr), EFI_NOT_FOUND)
          << "policy " << Policy << " type " << Type;
      EXPECT_EQ(Size, 0U);
    }
  }
}

TEST_F(NetworkModelTest, AManualAddressIsInPlaceWhenSetDataReturns) {
  sim::NetworkInterface &Interface = Add({});
  EFI_IP4_CONFIG2_PROTOCOL *Config = Interface.Ip4.Protocol();
  const EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {{{10, 0, 2, 20}}, {{255, 255, 255, 0}}};
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  UINT32 Routes = 0;
  EXPECT_EQ(ReadStation(Config, &Routes), (sim::Ip4Address{10, 0, 2, 20}));
}

TEST_F(NetworkModelTest, TheNicAddressServiceLeavesTheInterfaceUnderDhcpWithItsLease) {
  sim::NetworkInterface &Interface = Add({});
  Interface.Ip4.StartStatic({192, 168, 5, 10}, {255, 255, 255, 0}, {{192, 168, 5, 1}}, {});
  Interface.Ip4.DelayLease(3); // a lease the service obtains is one it waited for
  Interface.Nic.Address = {10, 0, 2, 15};
  Interface.Nic.Mask = {255, 255, 255, 0};
  VOID *Found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Interface.Handle(), &NIC_ADDRESS_PROTOCOL_GUID, &Found), EFI_SUCCESS);
  auto *Nic = static_cast<NIC_ADDRESS_PROTOCOL *>(Found);
  EFI_IPv4_ADDRESS Address{};
  EFI_IPv4_ADDRESS Mask{};
  EFI_IPv4_ADDRESS Gateway{};
  ASSERT_EQ(Nic->AcquireAddress(Nic, &Address, &Mask, &Gateway), EFI_SUCCESS);
  EXPECT_EQ(Interface.Ip4.Policy(), Ip4Config2PolicyDhcp);
  EXPECT_TRUE(Interface.Ip4.Gateways().empty()) << "the change of policy clears the manual settings";
  EXPECT_TRUE(Interface.Ip4.SetDataCalls().empty()) << "the record keeps what the recovery applied";
  UINT32 Routes = 0;
  EXPECT_EQ(ReadStation(Interface.Ip4.Protocol(), &Routes), (sim::Ip4Address{10, 0, 2, 15}));
}

} // namespace
