// Which interface the recovery configures: a wired one with a cable first, a wireless connection
// second, the first that cannot detect a cable last; and what it tells the wireless service.
#include <gtest/gtest.h>

#include "RecoveryNetworkFixture.h"

namespace {

using NicSelectionTest = RecoveryNetworkTest;

using Names = std::vector<std::u16string>;

TEST_F(NicSelectionTest, TheFirstWiredInterfaceWithACableIsChosen) {
  AddWired(false, u"no-cable");
  AddInterface({.Name = u"no-detection", .MediaDetection = false});
  AddWired(true, u"cable");
  AddWired(true, u"second-cable");
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfiguredInterfaces(), Names{u"cable"});
  EXPECT_EQ(Interfaces[3]->ChildrenCreated(), 0u) << "the search stops at the first cable";
  EXPECT_TRUE(Wireless.ConnectCalls.empty());
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, WithoutCableOrWirelessTheFirstInterfaceWithoutDetectionIsChosen) {
  AddWired(false, u"no-cable");
  AddInterface({.Name = u"first-blind", .MediaDetection = false});
  AddInterface({.Name = u"second-blind", .MediaDetection = false});
  AddInterface({.Name = u"wifi", .Wireless = true, .MediaDetection = true, .MediaPresent = false});
  Wireless.ConnectStatus = EFI_NOT_FOUND;
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfiguredInterfaces(), Names{u"first-blind"});
  EXPECT_EQ(Wireless.ConnectCalls.size(), 1u) << "the wireless attempt comes before the fallback";
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, AnUnconfiguredChildStillAnswersAndAFailingOneIsPassedOver) {
  AddInterface({.Name = u"broken", .MediaDetection = false, .ModeDataStatus = EFI_DEVICE_ERROR});
  AddInterface(
      {.Name = u"no-child", .MediaDetection = true, .MediaPresent = true, .CreateChildStatus = EFI_OUT_OF_RESOURCES});
  AddInterface(
      {.Name = u"not-started", .MediaDetection = true, .MediaPresent = true, .ModeDataStatus = EFI_NOT_STARTED});
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfiguredInterfaces(), Names{u"not-started"});
  EXPECT_EQ(Interfaces[0]->ChildrenCreated(), 1u);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, AWirelessConnectionIsTriedWhenTheSettingsAllowIt) {
  AddWired(false, u"no-cable");
  AddInterface({.Name = u"wifi", .Wireless = true, .MediaDetection = true, .MediaPresent = false});
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfiguredInterfaces(), Names{u"wifi"});
  ASSERT_EQ(Wireless.ConnectCalls.size(), 1u);
  EXPECT_TRUE(Wireless.ConnectCalls[0].Interactive) << "nobody asked for a managed recovery";
  EXPECT_TRUE(Wireless.ConnectCalls[0].BufferZeroed);
  EXPECT_TRUE(Wireless.EnableLinkCalls.empty());
  EXPECT_EQ(Wireless.DropLinkCalls, 0u);

  // The announcements bracket the attempt: each put on a handle and taken off again.
  const std::string Before = sim::GuidText(BEFORE_WIRELESS_CONNECT_GUID);
  const std::string After = sim::GuidText(AFTER_WIRELESS_CONNECT_GUID);
  const long Installed = Sim.Log.Find("InstallProtocol", Before);
  const long Removed = Sim.Log.Find("UninstallProtocol", Before);
  const long Connect = Sim.Log.Find("WirelessLink", "Connect");
  const long AfterInstalled = Sim.Log.Find("InstallProtocol", After);
  const long AfterRemoved = Sim.Log.Find("UninstallProtocol", After);
  ASSERT_GE(Installed, 0);
  EXPECT_LT(Installed, Removed);
  EXPECT_LT(Removed, Connect);
  EXPECT_LT(Connect, AfterInstalled);
  EXPECT_LT(AfterInstalled, AfterRemoved);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(Wireless.EnableLinkCalls, std::vector<bool>{true});
}

TEST_F(NicSelectionTest, AManagedRecoveryConnectsWithoutAsking) {
  SetUnattended();
  AddInterface({.Name = u"wifi", .Wireless = true, .MediaDetection = true, .MediaPresent = false});
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  ASSERT_EQ(Wireless.ConnectCalls.size(), 1u);
  EXPECT_FALSE(Wireless.ConnectCalls[0].Interactive);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, WhenTheSettingsForbidWirelessItIsSwitchedOffAndNotTried) {
  Settings.ConfigFlags = ~RECOVERY_CONFIG_WIRELESS_ALLOWED;
  AddInterface({.Name = u"wifi", .Wireless = true, .MediaDetection = true, .MediaPresent = false});
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES);
  EXPECT_TRUE(Wireless.ConnectCalls.empty());
  EXPECT_EQ(Wireless.EnableLinkCalls, std::vector<bool>{false});
  EXPECT_EQ(Wireless.DropLinkCalls, 1u);
  EXPECT_LT(Sim.Log.Find("WirelessLink", "EnableLink 0"), Sim.Log.Find("WirelessLink", "DropLink"));
  EXPECT_TRUE(ConfiguredInterfaces().empty());
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(Wireless.EnableLinkCalls, (std::vector<bool>{false, true}));
}

TEST_F(NicSelectionTest, UnreadableSettingsLeaveWirelessAChoice) {
  Settings.ConfigFlagsStatus = EFI_DEVICE_ERROR;
  AddInterface({.Name = u"wifi", .Wireless = true, .MediaDetection = true, .MediaPresent = false});
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfiguredInterfaces(), Names{u"wifi"});
  EXPECT_TRUE(Wireless.EnableLinkCalls.empty());
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, AFailedWirelessConnectionChoosesNothingOfItsOwn) {
  Wireless.ConnectStatus = EFI_ABORTED;
  AddInterface({.Name = u"wifi", .Wireless = true, .MediaDetection = true, .MediaPresent = false});
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES);
  EXPECT_EQ(Wireless.ConnectCalls.size(), 1u);
  EXPECT_NE(Sim.Log.Find("InstallProtocol", sim::GuidText(AFTER_WIRELESS_CONNECT_GUID)), -1)
      << "the after-announcement comes whatever the attempt gave";
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, NoWirelessInterfaceOrServiceMeansNoAttempt) {
  AddWired(false, u"no-cable");
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES);
  EXPECT_TRUE(Wireless.ConnectCalls.empty()) << "no interface carries a Wi-Fi node";
  EXPECT_EQ(Sim.Log.Find("InstallProtocol", sim::GuidText(BEFORE_WIRELESS_CONNECT_GUID)), -1);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, ABrokenDevicePathIsNotReadAsWireless) {
  AddInterface({.Name = u"broken-wifi",
                .Wireless = true,
                .MediaDetection = true,
                .MediaPresent = false,
                .BrokenDevicePath = true});
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES);
  EXPECT_TRUE(Wireless.ConnectCalls.empty());
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, WithoutAnyInterfaceTheListCannotBeMade) {
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), RECOVERY_NETWORK_NO_INTERFACE_LIST);
  EXPECT_NE(Sim.Log.Find("Trace", "ListNetworkInterfaces"), -1);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

TEST_F(NicSelectionTest, TheNetworkIsStartedOnceInTheBootWhicheverDirectionComesFirst) {
  AddWired(true);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(Start.StartCalls, 1u);
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
    EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  }
  EXPECT_EQ(Start.StartCalls, 1u);
}

TEST_F(NicSelectionTest, TheInterfacesOfTheFirstConfiguredHandleAreKeptForTheBoot) {
  sim::NetworkInterface &First = AddWired(true, u"first");
  sim::NetworkInterface &Second = AddWired(false, u"second");
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  First.Setup.MediaPresent = false;
  Second.Setup.MediaPresent = true;
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  EXPECT_EQ(First.Nic.AcquireCalls, 2u);
  EXPECT_EQ(Second.Nic.AcquireCalls, 0u);
}

TEST_F(NicSelectionTest, AChosenInterfaceWithoutItsServicesFailsWithTheLookupStatus) {
  AddInterface({.Name = u"bare", .MediaDetection = true, .MediaPresent = true, .WithIp4Config = false});
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_UNSUPPORTED);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
  // Nothing was kept from the failed attempt, so a complete interface is taken next time.
  sim::NetworkInterface &Complete = AddWired(true, u"complete");
  Interfaces[0]->Setup.MediaPresent = false;
  ASSERT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkUp), EFI_SUCCESS);
  EXPECT_EQ(Complete.Nic.AcquireCalls, 1u);
  EXPECT_EQ(ConfigureRecoveryNetwork(RecoveryNetworkDown), EFI_SUCCESS);
}

} // namespace
