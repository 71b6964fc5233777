// The firmware test image's NIC address service over a simulated interface's IPv4 configuration:
// it puts the interface under DHCP and waits, within its bound, for the lease; what it hands out
// is what the interface information shows.
#include <gtest/gtest.h>

#include "firmware/standin/NicAddressStandIn.h"
#include "platform/host/NetworkInterface.h"
#include "support/SimulatorTest.h"

namespace {

struct Lease {
  sim::Ip4Address Address;
  sim::Ip4Address Mask;
  unsigned Reports = 0;
};
Lease gReported;

VOID RecordLease(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask, const EFI_IPv4_ADDRESS &, UINT32) {
  gReported.Address = {Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]};
  gReported.Mask = {Mask.Addr[0], Mask.Addr[1], Mask.Addr[2], Mask.Addr[3]};
  gReported.Reports++;
}

sim::Ip4Address FromEfi(const EFI_IPv4_ADDRESS &Address) {
  return {Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]};
}

class NicAddressStandInTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    gReported = {};
    Interface =
        std::make_unique<sim::NetworkInterface>(Sim.Log, sim::NetworkInterfaceSetup{.WithNicAddress = false}, 0);
    ASSERT_EQ(Interface->Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(InstallNicAddressStandIn(Interface->Handle(), 200, RecordLease), EFI_SUCCESS);
    VOID *Found = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Interface->Handle(), &NIC_ADDRESS_PROTOCOL_GUID, &Found), EFI_SUCCESS);
    Nic = static_cast<NIC_ADDRESS_PROTOCOL *>(Found);
  }
  void TearDown() override {
    EXPECT_EQ(UninstallNicAddressStandIn(), EFI_SUCCESS);
    Interface.reset();
    SimulatorTest::TearDown();
  }
  EFI_STATUS Acquire() { return Nic->AcquireAddress(Nic, &Address, &Mask, &Gateway); }
  std::unique_ptr<sim::NetworkInterface> Interface;
  NIC_ADDRESS_PROTOCOL *Nic = nullptr;
  EFI_IPv4_ADDRESS Address{};
  EFI_IPv4_ADDRESS Mask{};
  EFI_IPv4_ADDRESS Gateway{};
};

TEST_F(NicAddressStandInTest, TheLeaseIsWaitedForAndTheInterfaceStaysUnderDhcp) {
  Interface->Ip4.SetLease({10, 0, 2, 15}, {255, 255, 255, 0});
  Interface->Ip4.DelayLease(3);
  ASSERT_EQ(Acquire(), EFI_SUCCESS);
  EXPECT_EQ(FromEfi(Address), (sim::Ip4Address{10, 0, 2, 15}));
  EXPECT_EQ(FromEfi(Mask), (sim::Ip4Address{255, 255, 255, 0}));
  EXPECT_EQ(FromEfi(Gateway), (sim::Ip4Address{})) << "the configuration shows no gateway of a lease";
  EXPECT_EQ(Interface->Ip4.Policy(), Ip4Config2PolicyDhcp);
  EXPECT_EQ(gReported.Reports, 1u);
  EXPECT_EQ(gReported.Address, (sim::Ip4Address{10, 0, 2, 15}));
  EXPECT_EQ(NicAddressStandInCallCounts().Acquired, 1u);
}

TEST_F(NicAddressStandInTest, NoLeaseWithinTheBoundTimesOut) {
  EXPECT_EQ(Acquire(), EFI_TIMEOUT);
  EXPECT_EQ(gReported.Reports, 0u);
}

TEST_F(NicAddressStandInTest, ARefusedDhcpPolicyIsPassedOn) {
  Interface->Ip4.SetLease({10, 0, 2, 15}, {255, 255, 255, 0});
  Interface->Ip4.FailSetData(Ip4Config2DataTypePolicy, EFI_DEVICE_ERROR);
  EXPECT_EQ(Acquire(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Interface->Ip4.Policy(), Ip4Config2PolicyStatic);
}

TEST_F(NicAddressStandInTest, TheAddressPairIsTheStationAddressAlone) {
  Interface->Ip4.StartStatic({10, 0, 2, 20}, {255, 255, 255, 0}, {{10, 0, 2, 2}}, {});
  BOOLEAN HasSecond = TRUE;
  EFI_IPv4_ADDRESS First{};
  EFI_IPv4_ADDRESS Second{};
  ASSERT_EQ(Nic->GetAddressPair(Nic, &HasSecond, &First, &Second), EFI_SUCCESS);
  EXPECT_FALSE(HasSecond);
  EXPECT_EQ(FromEfi(First), (sim::Ip4Address{10, 0, 2, 20}));
  EXPECT_EQ(Nic->Finish(Nic), EFI_SUCCESS);
  EXPECT_EQ(NicAddressStandInCallCounts().Finished, 1u);
}

TEST_F(NicAddressStandInTest, AHandleWithoutIpv4ConfigurationIsRefused) {
  EFI_HANDLE Bare = nullptr;
  UINT8 Marker = 0;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  EXPECT_EQ(InstallNicAddressStandIn(Bare, 200, nullptr), EFI_INVALID_PARAMETER) << "one interface at a time";
  EXPECT_EQ(UninstallNicAddressStandIn(), EFI_SUCCESS);
  EXPECT_NE(InstallNicAddressStandIn(Bare, 200, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Bare, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Marker), EFI_SUCCESS);
  ASSERT_EQ(InstallNicAddressStandIn(Interface->Handle(), 200, RecordLease), EFI_SUCCESS);
}

} // namespace
