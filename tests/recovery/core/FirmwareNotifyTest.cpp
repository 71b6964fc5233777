// What the firmware is told about a recovery, and the resets it can ask for.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/services/RecoveryPlatformServices.h"
#include "recovery/core/FirmwareMessage.h"
#include "recovery/core/FirmwareNotify.h"
#include "recovery/core/RecoveryState.h"
#include "support/SimulatorTest.h"

namespace {

// Plays the firmware's end of the SMM channel: the handler records what NotifyFirmware sent, then
// answers with whatever status and reset request the test has set.
class FirmwareNotifyTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Sim.Smm.PublishRegionTable(gBS, 4, 1), EFI_SUCCESS);
    ASSERT_EQ(Sim.Smm.InstallProtocol(gBS), EFI_SUCCESS);
    Sim.Smm.SetHandler([this](VOID *CommBuffer, UINTN *) {
      auto *Message = static_cast<FirmwareMessage *>(CommBuffer);
      auto *Record = reinterpret_cast<RecoveryEventRecord *>(static_cast<UINTN>(Message->DataAddress));
      Codes.push_back(Message->FunctionCode);
      // The copy comes before ResetRequest is written, so Seen holds the record as the sender
      // filled it and not the answer.
      std::memcpy(&Seen, Record, sizeof(Seen));
      Record->ResetRequest = AskForReset;
      Message->ReturnStatus = Answer;
    });
  }
  std::vector<UINT8> Codes;
  RecoveryEventRecord Seen{};
  UINT8 AskForReset = 0;
  EFI_STATUS Answer = EFI_SUCCESS;
};

TEST_F(FirmwareNotifyTest, TheRecordCarriesRequestTriggerAndArmedMark) {
  UINT8 Request[32];
  for (UINT8 Index = 0; Index < 32; Index++) {
    Request[Index] = static_cast<UINT8>(0x40 + Index);
  }
  ArmedMarkerMissing = 1;
  // The trigger is wider than its field in the record: 0x104 loses its 0x01 and arrives as 0x04.
  ASSERT_EQ(NotifyFirmware(FIRMWARE_RECOVERY_REQUESTED, Request, 0x104), EFI_SUCCESS);
  EXPECT_EQ(Codes, std::vector<UINT8>{FIRMWARE_RECOVERY_REQUESTED});
  EXPECT_EQ(std::memcmp(Seen.RecoveryRequestData, Request, 32), 0);
  EXPECT_EQ(Seen.TriggerKind, 0x04) << "the low byte of the trigger";
  EXPECT_EQ(Seen.ArmedMarkerMissing, 1);
  EXPECT_TRUE(Sim.Variables.Resets().empty());

  // The message before this one left 0x40 in the first byte, so a zero here shows that null
  // request data clears the field instead of leaving old bytes.
  ASSERT_EQ(NotifyFirmware(FIRMWARE_RECOVERY_RUN_STARTED, nullptr, 2), EFI_SUCCESS);
  EXPECT_EQ(Seen.RecoveryRequestData[0], 0) << "no request data: zeros";
}

TEST_F(FirmwareNotifyTest, TheFirmwareMayAskForAColdResetButOnlyOnSuccess) {
  // The reset request stays set for both calls and only the status changes, so the status alone
  // decides whether it is honoured.
  AskForReset = 1;
  Answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(NotifyFirmware(FIRMWARE_RECOVERY_REQUESTED, nullptr, 1), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Sim.Variables.Resets().empty());
  Answer = EFI_SUCCESS;
  auto Reset = Sim.RunUntilReset([] { (void)NotifyFirmware(FIRMWARE_RECOVERY_REQUESTED, nullptr, 1); });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetCold);
}

int gCancelCalls = 0;
EFI_STATUS gCancelAnswer = EFI_SUCCESS;
EFI_STATUS EFIAPI Cancel() {
  gCancelCalls++;
  return gCancelAnswer;
}

TEST_F(FirmwareNotifyTest, CancelAsksTheServiceTellsTheFirmwareAndWarmResets) {
  EXPECT_EQ(CancelRecovery(3), EFI_NOT_FOUND) << "no cancel service";
  EXPECT_TRUE(Codes.empty());

  // Static because the protocol database keeps the pointer it is given, which must stay valid
  // after this body ends.
  static RECOVERY_CANCEL_PROTOCOL Service{{}, Cancel};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &RECOVERY_CANCEL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Service),
            EFI_SUCCESS);
  gCancelCalls = 0;
  gCancelAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(CancelRecovery(3), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Codes.empty()) << "a refused cancel tells the firmware nothing";

  gCancelAnswer = EFI_SUCCESS;
  // CancelRecovery takes only a trigger, so the 0x99 can reach the record only through the
  // driver's global request data.
  RecoveryRequestData[0] = 0x99;
  auto Reset = Sim.RunUntilReset([] { (void)CancelRecovery(3); });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetWarm);
  EXPECT_EQ(Codes, std::vector<UINT8>{FIRMWARE_RECOVERY_CANCELLED});
  EXPECT_EQ(Seen.RecoveryRequestData[0], 0x99) << "the driver's own request data";
  // One refused call and one accepted; the first CancelRecovery found no service to call.
  EXPECT_EQ(gCancelCalls, 2);
}

} // namespace
