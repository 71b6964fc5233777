// VexOsRecovery's start and its boot moments, run again and again with one more of its platform
// calls failing each time: the entry (strings, request-data fetch, OS_RECOVERY_PROTOCOL, the
// setup policy, the triggers, the post-settings services, the protected labels), End-of-DXE, the
// services that appear later, the boot-order trigger and both ReadyToBoot triggers. The recovery
// run is the double, so this covers what the driver does before a run; the run's own sweeps are in
// tests/recovery/run. Whatever fails, the boot goes on or resets, without a crash, a hang, a leak
// or a misuse of the firmware.
#include <gtest/gtest.h>

#include "RecoveryDriverTest.h"
#include "RecoveryRunDouble.h"
#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/services/RecoverySettings.h"
#include "platform/services/RecoveryStartupServices.h"
#include "platform/services/VolumePolicy.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/boot/BootOptionBytes.h"
#include "support/FaultSweep.h"

namespace {

using namespace boot_bytes;

const Bytes DevicePrefix = Path({PciNode(0, 0x1D), UsbNode(3)});
const Bytes OnDevice = Path({PciNode(0, 0x1D), UsbNode(3), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
const Bytes OnDisk = Path({PciNode(0, 0x17), SataNode(), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});

struct BootCase {
  const char *Name;
  bool Due;     // a recovery is asked for through the variables and one is pending from the last boot
  bool Vetoed;  // the platform's policy switch vetoes recovery: the boot order is tidied instead
  bool Factory; // factory mode: only the platform's bookkeeping is armed
};
void PrintTo(const BootCase &Case, std::ostream *Out) { *Out << Case.Name; }

class RecoveryBoot : public sweep::SweptBoot<RecoveryDriverTest, RecoveryBoot> {
public:
  RecoveryBoot(const BootCase &Boot, const sweep::FaultCase &Fault) : SweptBoot(Fault), Boot_(Boot) {}

  unsigned long Run(unsigned long Nth) {
    gRecoveryRuns.clear();
    gRecoveryRunAnswer = EFI_SUCCESS;
    return SweptBoot::Run(Nth);
  }

private:
  friend class sweep::SweptBoot<RecoveryDriverTest, RecoveryBoot>;
  // The CMOS request that ends the boot resets the platform, so a clean boot ends in a reset too.
  static constexpr bool MustRunToItsEnd = false;
  void BuildPlatform() {
    SetPlatformModeBit(true);
    PutKxVex({1, 1, 1, 1});
    if (Boot_.Factory) {
      PutFactoryByte(1);
    }
    if (Boot_.Due) {
      PutRecoveryNeeded();
      PutPendingTrigger({TriggerBootFailure});
    }
    PutBootOption(Sim, 1, LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Device", OnDevice));
    PutBootOption(Sim, 2, LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Disk", OnDisk));
    PutKx(Sim, u"KX_UefiBootOrder", KxOrderBytes({{1, 1}, {2, 1}}, {2, 1}));
    Services.Vetoed = Boot_.Vetoed ? TRUE : FALSE;
    Services.ReferencePath = DevicePrefix;
    for (const EFI_GUID *Guid :
         {&POLICY_SWITCH_PROTOCOL_GUID, &PLATFORM_MODE_PROTOCOL_GUID, &POST_SETTINGS_SERVICE_A_GUID,
          &POST_SETTINGS_SERVICE_B_GUID, &RECOVERY_CANCEL_PROTOCOL_GUID, &EMBEDDED_DEVICE_PROTOCOL_GUID,
          &EMBEDDED_DEVICE_PATH_PROTOCOL_GUID, &LOCAL_RECOVERY_PROTOCOL_GUID}) {
      ASSERT_EQ(Services.Install(*Guid), EFI_SUCCESS);
    }
    Settings.ConfigFlags = 0x10; // the post-settings services run before a recovery
  }

  // Every moment at which the platform calls into the driver, in boot order; a cold reset from the
  // CMOS request ends the boot last.
  void DriveTheBoot() {
    StartStatus = StartDriver();
    ASSERT_EQ(InstallRecoverySettingsStandIn(gBS, &Settings, &SettingsHandle), EFI_SUCCESS);
    ASSERT_EQ(Services.Install(PROTECTED_LABEL_PROTOCOL_GUID), EFI_SUCCESS);
    Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    EFI_HANDLE Trigger = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Trigger, &BOOT_ORDER_TRIGGER_GUID, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    ReachedTheEnd = true;
    Sim.SignalGroup(CMOS_RESET_EVENT_GROUP_GUID);
  }

  void ExpectEveryHandlerRan() {
    EXPECT_EQ(StartStatus, EFI_SUCCESS);
    EXPECT_TRUE(ReachedTheEnd);
    EXPECT_EQ(Sim.Variables.Resets().size(), Boot_.Factory ? 0u : 1u) << "the CMOS request's reset";
    EXPECT_FALSE(Services.Labels.empty()) << "the protected labels";
    if (Boot_.Vetoed) {
      EXPECT_GT(Services.VetoQueries, 0) << "the boot-order trigger";
    }
    if (Boot_.Due && !Boot_.Factory) {
      EXPECT_FALSE(Records.empty()) << "the request-data fetch";
      EXPECT_EQ(Services.PostSettingsRuns, (std::vector<std::string>{"A", "B"})) << "the post-settings services";
      EXPECT_EQ(RunTriggers(), (std::vector<UINT32>{TriggerBootFailure, TriggerApplication})) << "both triggers";
    } else {
      EXPECT_TRUE(gRecoveryRuns.empty());
    }
  }

  const BootCase &Boot_;
  RecoverySettingsScript Settings{};
  EFI_HANDLE SettingsHandle = nullptr;
  EFI_STATUS StartStatus = EFI_NOT_STARTED;
  bool ReachedTheEnd = false;
};

const BootCase BOOT_CASES[] = {
    {.Name = "DueRecovery", .Due = true, .Vetoed = false, .Factory = false},
    {.Name = "Vetoed", .Due = false, .Vetoed = true, .Factory = false},
    {.Name = "Factory", .Due = true, .Vetoed = true, .Factory = true},
};

class RecoveryFaultSweep : public ::testing::TestWithParam<std::tuple<BootCase, sweep::FaultCase>> {};

TEST_P(RecoveryFaultSweep, EveryCallOfTheKindMayFail) {
  const BootCase &Boot = std::get<0>(GetParam());
  const sweep::FaultCase &Fault = std::get<1>(GetParam());
  (void)sweep::SweepEveryCall((std::string("VexOsRecovery ") + Boot.Name).c_str(), Fault, [&](unsigned long Nth) {
    RecoveryBoot Platform(Boot, Fault);
    return Platform.Run(Nth);
  });
}

INSTANTIATE_TEST_SUITE_P(Boots, RecoveryFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(BOOT_CASES), ::testing::ValuesIn(sweep::FAULT_CASES)),
                         sweep::CaseName());

} // namespace
