// The stand-in's boot flow with the real display driver, as the boot manager scenario has them in
// OVMF: the stand-in first, then the driver, both started with nothing of the platform in between.
// The flow appears once the driver is in, its display step runs once and through the driver's
// wrapper, and the driver's ReadyToBoot pass is counted once however often ReadyToBoot comes.
#include <gtest/gtest.h>

#include "display_check/DisplayDriverTest.h"
#include "firmware/StandInLoadOptions.h"
#include "firmware/standin/BootFlowStandIn.h"
#include "platform/services/DisplayCheckServices.h"

namespace {

class BootFlowStandInTest : public DisplayDriverTest {
protected:
  const KX_BOOT_FLOW_RECORD_PROTOCOL *Record() {
    auto Handles = Sim.Boot().Protocols.HandlesWith(KX_BOOT_FLOW_RECORD_PROTOCOL_GUID);
    return Handles.size() == 1 ? static_cast<const KX_BOOT_FLOW_RECORD_PROTOCOL *>(
                                     Sim.Boot().Protocols.Interface(Handles[0], KX_BOOT_FLOW_RECORD_PROTOCOL_GUID))
                               : nullptr;
  }
  void StartOnboardDisplay() {
    AddHostBridge(INTEL);
    AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}});
    ASSERT_EQ(Pci.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(InstallBootFlowStandIn(), EFI_SUCCESS);
  }
};

TEST_F(BootFlowStandInTest, TheFlowWaitsForTheDisplayDriver) {
  StartOnboardDisplay();
  ASSERT_NE(Record(), nullptr);
  EXPECT_TRUE(Sim.Boot().Protocols.HandlesWith(BOOT_FLOW_PROTOCOL_GUID).empty());
  EXPECT_EQ(Record()->DisplayStepRuns, 0u);
}

TEST_F(BootFlowStandInTest, TheDisplayStepRunsOnceThroughTheDriversWrapper) {
  StartOnboardDisplay();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const KX_BOOT_FLOW_RECORD_PROTOCOL *Seen = Record();
  ASSERT_NE(Seen, nullptr);
  EXPECT_EQ(Seen->DisplayStepRuns, 1u);
  EXPECT_TRUE(Seen->DisplayStepWrapped);
  EXPECT_EQ(Seen->PlatformStepCalls, 1u);
  EXPECT_EQ(Sim.Boot().Protocols.HandlesWith(GFX_DEVICE_TABLE_PROTOCOL_GUID).size(), 1u);
  EXPECT_EQ(Seen->PciCommandSetSignals, 0u) << "nothing before ReadyToBoot";
}

TEST_F(BootFlowStandInTest, TheReadyToBootPassIsCountedOnce) {
  StartOnboardDisplay();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); // a second boot option tried: the driver's pass is done
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->PciCommandSetSignals, 1u);
}

// The moments are counted from the stand-in's entry on, whoever else is there.
TEST_F(BootFlowStandInTest, TheBootMomentsAreCountedFromTheEntryOn) {
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID); // before the stand-in: not its to count
  StartOnboardDisplay();
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->EndOfDxeSignals, 0u);
  EXPECT_EQ(Record()->ReadyToBootSignals, 1u);
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(Record()->EndOfDxeSignals, 1u);
}

} // namespace
