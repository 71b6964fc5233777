// The recovery run as other components start it: from the source menu, after a boot failure, on
// an application's request. What it fetches, stages and boots, what it tells the firmware, which
// variables it leaves, what it shows, and that every outcome ends in a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "RunTest.h"
#include "platform/uefi/BootVariables.h"
#include "recovery/common/RecoveryResultCodes.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/core/RecoveryVariables.h"

namespace run_test {
namespace {

constexpr std::u16string_view kLoader = u"efi/boot/bootx64.efi";

std::vector<UINT8> InfoLogPattern() {
  std::vector<UINT8> Log(52, 0xEE); // longer than the fields used: the tail must survive
  Log[0] = 0;
  return Log;
}

UINT32 SourceKindOf(const SeenMessage &Message) {
  UINT32 Kind = 0;
  std::memcpy(&Kind, reinterpret_cast<const UINT8 *>(&Message.Record) + 33, sizeof(Kind));
  return Kind;
}

TEST_F(RunTest, AnApplicationRequestBootsTheAgentFromTheLocalDrive) {
  P->PublishStandardAgent(SourceLocalDrive, 7);
  P->PutInfoLog(InfoLogPattern());
  P->Sim.Variables.Put(u"OsRecoveryNeeded", OS_RECOVERY_VARIABLE_GUID, 7, {0});
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  std::optional<sim::ResetRecord> Reset = P->Recover(TriggerApplication, kRequest);

  ASSERT_TRUE(Reset);
  EXPECT_EQ(Reset->Type, EfiResetCold);
  ASSERT_EQ(P->AgentStarts.size(), 1u) << P->Sim.Log.Dump();
  const AgentView &Agent = P->AgentStarts[0];
  // The agent runs from the RAM disk holding exactly what the manifest listed, and the manifest.
  EXPECT_EQ(Agent.Files, (std::vector<std::u16string>{u"recovery.mft", u"recovery.sig", u"efi/", u"efi/boot/",
                                                      u"efi/boot/bootx64.efi", u"agent/", u"agent/payload-3-7.bin"}));
  ASSERT_TRUE(Agent.BootCurrent);
  ASSERT_TRUE(Agent.BootOption) << "BootCurrent names the Boot#### written for the agent";
  EXPECT_EQ(*Agent.BootCurrent, 0);
  EXPECT_TRUE(Agent.WatchdogArmed);
  EXPECT_FALSE(P->Sim.Boot().Events.WatchdogDeadline());
  EXPECT_FALSE(P->Sim.Variables.Exists(u"BootCurrent", EFI_GLOBAL_VARIABLE));
  // The configuration, written before the hand-over in this order; the trigger flags because
  // the trigger is an application's.
  EXPECT_EQ(P->AgentVariableWrites(),
            (std::vector<std::string>{"OsRecoveryOSImageSrc", "OsRecoveryUsername", "OsRecoveryPassword",
                                      "OsRecoveryImageSign", "OsRecoveryManaged", "OsRecoveryTriggerFlags",
                                      "OsRecoveryConfigFlags"}));
  EXPECT_EQ(Agent.AgentVariables.size(), 7u);
  auto Source = P->Sim.Variables.Get(u"OsRecoveryOSImageSrc", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Source);
  EXPECT_EQ(std::string(Source->Data.begin(), Source->Data.end()), std::string("http://127.0.0.1/image.wim", 27));
  EXPECT_EQ(Source->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  auto Trigger = P->Sim.Variables.Get(u"OsRecoveryTriggerFlags", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Trigger);
  EXPECT_EQ(Trigger->Data, (std::vector<UINT8>{0x78, 0x56, 0x34, 0x12}));
  auto Config = P->Sim.Variables.Get(u"OsRecoveryConfigFlags", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Config);
  EXPECT_EQ(Config->Data, (std::vector<UINT8>{0xCD, 0xAB, 0, 0}));
  // The firmware heard of the start and of the end, with the local drive as the source.
  EXPECT_EQ(P->CodesSent(), (std::vector<UINT8>{FIRMWARE_RECOVERY_REQUESTED, FIRMWARE_RECOVERY_RUN_STARTED,
                                                FIRMWARE_RECOVERY_RUN_ENDED}));
  const SeenMessage *End = P->LastMessageOf(FIRMWARE_RECOVERY_RUN_ENDED);
  EXPECT_EQ(SourceKindOf(*End), static_cast<UINT32>(SourceLocalDrive));
  EXPECT_EQ(End->Record.TriggerKind, TriggerApplication);
  EXPECT_EQ(std::memcmp(End->Record.RecoveryRequestData, kRequest, 32), 0) << "the caller's data";
  // Nothing is recorded as a failure; the log lists the candidate and keeps what it does not know.
  EXPECT_FALSE(P->RecoveryStatus());
  std::optional<std::vector<UINT8>> Log = P->InfoLog();
  ASSERT_TRUE(Log);
  ASSERT_EQ(Log->size(), 52u);
  EXPECT_EQ((*Log)[0], 1);
  EXPECT_EQ((std::vector<UINT8>(Log->begin() + 1, Log->begin() + 7)), (std::vector<UINT8>{7, 0, 3, 0, 0, 0}));
  EXPECT_EQ((*Log)[40], 0xEE) << "the embedded device was not updated";
  EXPECT_EQ((std::vector<UINT8>(Log->begin() + 44, Log->end())), std::vector<UINT8>(8, 0xEE));
  EXPECT_EQ(P->Sim.Pcds.Number(nullptr, PCD_MEMORY_TYPE_INFO_UPDATE), 0u);
  EXPECT_TRUE(P->Dialogs.Screens().empty() || P->Dialogs.Screens().back().Member == "ShowProgress");
}

} // namespace
} // namespace run_test
