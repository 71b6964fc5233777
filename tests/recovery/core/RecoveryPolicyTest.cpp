// The policy answers read from variables and services, with every "absent" default.
#include <gtest/gtest.h>

#include <vector>

#include "platform/services/RecoveryPlatformServices.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/core/RecoveryPolicy.h"
#include "recovery/core/RecoveryVariables.h"
#include "support/SimulatorTest.h"

namespace {

// Without EFI_VARIABLE_NON_VOLATILE these variables are volatile; the test that deletes a variable
// passes the same attributes.
constexpr UINT32 BsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class RecoveryPolicyTest : public SimulatorTest {
protected:
  // Writes straight into the simulator's store, so a test sets up a variable without going through
  // gRT->SetVariable.
  void Put(const CHAR16 *Name, const EFI_GUID &Guid, std::vector<UINT8> Data) {
    Sim.Variables.Put(Name, Guid, BsRt, std::move(Data));
  }
};

// Each round deletes the variable by a SetVariable of size 0, so a case never reads what the one
// before it left.
TEST_F(RecoveryPolicyTest, PendingTriggerNeedsExactlyOneByteOfAKnownKind) {
  struct Case {
    std::vector<UINT8> Data;
    bool Valid;
  };
  // 1 and 4 are accepted while 0 and 5, just outside them, are not. {2, 0} has an accepted kind in
  // its first byte but fails on its size, and {} stands for an absent variable.
  const Case Cases[] = {{{1}, true}, {{4}, true}, {{0}, false}, {{5}, false}, {{2, 0}, false}, {{}, false}};
  for (const Case &C : Cases) {
    (void)gRT->SetVariable(OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, BsRt, 0, nullptr);
    if (!C.Data.empty()) {
      Put(OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, OS_RECOVERY_VARIABLE_GUID, C.Data);
    }
    // 77 is no accepted kind, so an output that was left alone can be told from one that was
    // written.
    UINT32 Trigger = 77;
    EXPECT_EQ(ReadPendingTrigger(&Trigger), C.Valid) << "size " << C.Data.size();
    EXPECT_EQ(Trigger, C.Valid ? C.Data[0] : 77u) << "the kind is stored only when valid";
  }
  EXPECT_FALSE(ReadPendingTrigger(nullptr));
}

TEST_F(RecoveryPolicyTest, ByteAnswersAndTheirDefaults) {
  EXPECT_FALSE(OsRecoveryNeeded());
  EXPECT_FALSE(FactoryModeActive());
  EXPECT_TRUE(NetworkSourceAllowed()) << "KxVex absent: the network is allowed";

  // Any value but 0 is meant to count, so the test uses 2 rather than 1.
  Put(OS_RECOVERY_NEEDED_VARIABLE_NAME, OS_RECOVERY_VARIABLE_GUID, {2});
  EXPECT_TRUE(OsRecoveryNeeded());
  // The factory byte is at offset 24, which makes 25 bytes the shortest variable that holds it.
  std::vector<UINT8> Factory(25, 0);
  Put(FACTORY_CONFIG_FLAGS_VARIABLE_NAME, FACTORY_CONFIG_VARIABLE_GUID, Factory);
  EXPECT_FALSE(FactoryModeActive());
  Factory[24] = 1;
  Put(FACTORY_CONFIG_FLAGS_VARIABLE_NAME, FACTORY_CONFIG_VARIABLE_GUID, Factory);
  EXPECT_TRUE(FactoryModeActive());
  // The bytes are all 1, so an answer taken from the wrong offset would show up as factory mode.
  Put(FACTORY_CONFIG_FLAGS_VARIABLE_NAME, FACTORY_CONFIG_VARIABLE_GUID, {1, 1, 1});
  EXPECT_FALSE(FactoryModeActive()) << "too short to hold the factory byte";
  // Only the second byte is 0, and that alone turns the network source off.
  Put(KX_VEX_VARIABLE_NAME, KX_VARIABLE_GUID, {1, 0, 1, 1});
  EXPECT_FALSE(NetworkSourceAllowed());
}

// IsActive takes no argument, so the test passes it the answer through this global.
BOOLEAN gDeviceActive = FALSE;
BOOLEAN EFIAPI IsActive() { return gDeviceActive; }

TEST_F(RecoveryPolicyTest, EmbeddedSourceAndDeviceFollowTheFactoryFlagTheSettingsAndTheDevice) {
  EXPECT_TRUE(EmbeddedSourceAllowed()) << "no factory flag, no settings service";
  EXPECT_FALSE(EmbeddedDeviceActive()) << "no device service";

  RecoverySettingsScript Script{};
  Script.ConfigFlags = 0; // embedded-source bit clear
  EFI_HANDLE Settings = nullptr;
  ASSERT_EQ(InstallRecoverySettingsStandIn(gBS, &Script, &Settings), EFI_SUCCESS);
  EXPECT_FALSE(EmbeddedSourceAllowed());
  Script.ConfigFlags = RECOVERY_CONFIG_EMBEDDED_SOURCE_ALLOWED;
  EXPECT_TRUE(EmbeddedSourceAllowed());
  Script.ConfigFlags = 0;
  // The flags are still 0, which alone would forbid the source, so a TRUE answer shows that the
  // failed status decides.
  Script.ConfigFlagsStatus = EFI_DEVICE_ERROR;
  EXPECT_TRUE(EmbeddedSourceAllowed()) << "unreadable flags leave it allowed";

  // Static because the protocol database keeps the pointer beyond this scope.
  static EMBEDDED_DEVICE_PROTOCOL Device{IsActive, nullptr, nullptr, nullptr, nullptr, nullptr};
  EFI_HANDLE DeviceHandle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&DeviceHandle, &EMBEDDED_DEVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Device),
            EFI_SUCCESS);
  gDeviceActive = TRUE;
  EXPECT_TRUE(EmbeddedDeviceActive());

  // The device is still active and the settings still fail to read, which allowed both until now,
  // so the factory flag alone causes the two FALSE answers.
  Put(AED_FACTORY_CONFIG_FLAGS_VARIABLE_NAME, AED_FACTORY_CONFIG_VARIABLE_GUID, {0});
  EXPECT_FALSE(EmbeddedSourceAllowed()) << "the factory flag at 0 turns both off";
  EXPECT_FALSE(EmbeddedDeviceActive());
}

} // namespace
