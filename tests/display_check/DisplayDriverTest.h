// The fixture of the tests that drive DisplayCheckDxe as firmware does: the simulator with HII,
// status codes, PCDs, the SMM channel and a PCI bus; the driver started through its real entry
// point; the platform's boot-flow service and check policy as scriptable stand-ins.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "display_check/DisplayCheck.h"
#include "platform/host/PciBus.h"
#include "platform/lib/Guid.h"
#include "platform/services/DisplayPlatformServices.h"
#include "support/SimulatorTest.h"

inline constexpr auto CaseName = [](const auto &Info) { return std::string(Info.param.Name); };

// The platform's boot-flow service: its display step counts its calls and answers a chosen status.
struct BootFlowStandIn {
  BOOT_FLOW_PROTOCOL Protocol{};
  static inline int Calls = 0;
  static inline EFI_STATUS Answer = EFI_SUCCESS;
  static inline size_t TableRunsSeenAtCall = 0; // progress codes 0xF0F09305 seen when it ran
  static EFI_STATUS EFIAPI DisplayStep();
};

// The platform's check policy: reports video errors when Answer is EFI_SUCCESS.
struct CheckPolicyStandIn {
  CHECK_POLICY_PROTOCOL Protocol{};
  static inline EFI_STATUS Answer = EFI_SUCCESS;
  static inline std::vector<std::pair<UINT32, UINT32>> Calls;
  static EFI_STATUS EFIAPI IsCheckEnabled(UINT32 Major, UINT32 Minor) {
    Calls.emplace_back(Major, Minor);
    return Answer;
  }
};

class DisplayDriverTest : public SimulatorTest {
protected:
  static constexpr UINT16 INTEL = 0x8086;
  static constexpr UINT16 AMD = 0x1002;
  static constexpr UINT16 NVIDIA = 0x10DE;

  void SetUp() override;
  void TearDown() override;

  EFI_STATUS StartDriver() { return Sim.Boot().Images.LoadAndStart(u"DisplayCheckDxe.efi"); }

  // The host bridge at 00:00.0 decides the host kind.
  void AddHostBridge(UINT16 Vendor) { Pci.Add(0, 0, 0, Vendor, 0x1234, 0x06); }
  // A display controller with its device path (PCI nodes from the root port down) and ROM.
  sim::PciFunction &AddDisplay(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Vendor, UINT16 DeviceId,
                               const std::vector<std::pair<UINT8, UINT8>> &PathNodes, std::vector<UINT8> Rom = {});
  // PLATFORM_BOOT_CONFIG_HOB with the boot mode at data byte 24.
  void PutBootMode(UINT8 Mode);
  void InstallStatusCodes() { ASSERT_EQ(Sim.StatusCodes.Install(gBS), EFI_SUCCESS); }
  void InstallCheckPolicy(EFI_STATUS Answer = EFI_SUCCESS);
  void InstallBootFlow();
  // What the platform does when it reaches its display step.
  EFI_STATUS CallDisplayStep() { return BootFlow.Protocol.DisplayStep(); }
  // Installs the driver's PCI functions and then the boot-flow service, and calls its step.
  void BuildTable();
  // The installation of a named trigger by another component.
  void InstallTrigger(const EFI_GUID &Guid);

  // Status codes the driver reported (caller = its file GUID), as (type, value).
  std::vector<std::pair<UINT32, UINT32>> DriverCodes() const;
  std::vector<UINT32> DriverValues() const;
  bool Reported(UINT32 Value) const;
  size_t CountOf(UINT32 Value) const;
  GfxDeviceTable *Table();
  std::vector<UINT8> TableBytes();

  sim::PciBus Pci{Sim.Log, Sim.Io};
  BootFlowStandIn BootFlow;
  CheckPolicyStandIn Policy;
  std::vector<sim::SmmMessageRecord> SmmSeen;
};
