// A machine with network interfaces for the network set-up tests: the download service holding the
// recovery's network options, the settings service with its configuration flags, the wireless
// link and network start services, and as many simulated interfaces as a test adds.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/NetworkInterface.h"
#include "platform/lib/Memory.h"
#include "platform/host/NetworkServices.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/acquire/RecoveryNetwork.h"
#include "recovery/common/RecoveryRequestVariables.h"
#include "support/SimulatorTest.h"

class RecoveryNetworkTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    EFI_HANDLE DownloadHandle = nullptr;
    ASSERT_EQ(InstallRecoveryDownloadStandIn(gBS, &Download, &DownloadHandle), EFI_SUCCESS);
    Settings.ConfigFlags = RECOVERY_CONFIG_WIRELESS_ALLOWED;
    EFI_HANDLE SettingsHandle = nullptr;
    ASSERT_EQ(InstallRecoverySettingsStandIn(gBS, &Settings, &SettingsHandle), EFI_SUCCESS);
    ASSERT_EQ(Wireless.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Start.Install(gBS), EFI_SUCCESS);
    UseDhcp();
  }

  sim::NetworkInterface &AddInterface(sim::NetworkInterfaceSetup Setup) {
    Interfaces.push_back(
        std::make_unique<sim::NetworkInterface>(Sim.Log, std::move(Setup), static_cast<UINT8>(Interfaces.size())));
    EXPECT_EQ(Interfaces.back()->Install(gBS), EFI_SUCCESS);
    return *Interfaces.back();
  }
  sim::NetworkInterface &AddWired(bool Cable, std::u16string Name = u"eth") {
    return AddInterface({.Name = std::move(Name), .MediaDetection = true, .MediaPresent = Cable});
  }

  void SetNumberOption(UINTN Option, UINT64 Value) { Download.Options[Option] = {TRUE, Value, {}}; }
  void SetTextOption(UINTN Option, const char *Text) {
    Download.Options[Option] = {TRUE, 0, {}};
    std::strncpy(Download.Options[Option].Text, Text, RECOVERY_DOWNLOAD_TEXT_OPTION_MAX - 1);
  }
  void UseDhcp() { SetNumberOption(RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, 0); }
  void UseStatic(const char *Address, const char *Mask, const char *Gateway) {
    SetNumberOption(RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, 1);
    SetTextOption(RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, Address);
    SetTextOption(RECOVERY_DOWNLOAD_OPTION_STATIC_MASK, Mask);
    SetTextOption(RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, Gateway);
  }
  void SetUnattended() { Sim.Variables.Put(OS_RECOVERY_NEEDED_VARIABLE_NAME, OS_RECOVERY_VARIABLE_GUID, 7, {1}); }
  bool SuppressionVariableExists() const {
    return Sim.Variables.Exists(SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE_NAME, NETWORK_BACKUP_VARIABLE_GUID);
  }
  // The interfaces whose address service was asked for a lease, by name.
  std::vector<std::u16string> ConfiguredInterfaces() const {
    std::vector<std::u16string> Names;
    for (const auto &Interface : Interfaces) {
      if (Interface->Nic.AcquireCalls != 0 || !Interface->Ip4.SetDataCalls().empty()) {
        Names.push_back(Interface->Setup.Name);
      }
    }
    return Names;
  }
  void TearDown() override {
    for (const auto &Interface : Interfaces) {
      EXPECT_EQ(Interface->LiveChildren(), 0u) << "every managed-network child made for a question is destroyed";
    }
    SimulatorTest::TearDown();
  }

  RecoveryDownloadScript Download{};
  RecoverySettingsScript Settings{};
  sim::WirelessLinkService Wireless{Sim.Log};
  sim::NetworkStartService Start{Sim.Log};
  std::vector<std::unique_ptr<sim::NetworkInterface>> Interfaces;
};

inline sim::Ip4Address Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return {A, B, C, D}; }
