// The settings and download stand-ins, called the way the recovery driver calls the real
// services: through the protocols found by GUID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/standin/RecoveryDownloadStandIn.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "support/SimulatorTest.h"

namespace {

class RecoverySettingsTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    for (UINTN Index = 0; Index < RECOVERY_SETTINGS_KEY_SIZE; Index++) {
      Script.Agent.PublicKey[Index] = static_cast<UINT8>(Index);
    }
    Script.Agent.UserName = u"agent";
    Script.Agent.Password = u"secret";
    Script.Agent.Url = u"http://127.0.0.1/agent/";
    Script.ConfigFlags = 0x1234567800000010ULL;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallRecoverySettingsStandIn(gBS, &Script, &Handle), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&RECOVERY_SETTINGS_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Service)),
              EFI_SUCCESS);
  }
  static void FreeRecord(RecoverySettingsRecord &Record) {
    for (CHAR16 *Text : {Record.UserName, Record.Password, Record.Url}) {
      if (Text != nullptr) {
        EXPECT_EQ(gBS->FreePool(Text), EFI_SUCCESS);
      }
    }
  }
  RecoverySettingsScript Script{};
  RECOVERY_SETTINGS_PROTOCOL *Service = nullptr;
};

TEST_F(RecoverySettingsTest, AgentSettingsFillTheRecordWithStringsTheCallerOwns) {
  RecoverySettingsRecord Record{};
  ASSERT_EQ(Service->GetAgentSettings(&Record), EFI_SUCCESS);
  EXPECT_EQ(Record.PublicKey[255], 255);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Record.Url)), u"http://127.0.0.1/agent/");
  EXPECT_NE(Record.UserName, Script.Agent.UserName) << "a copy, so the caller can free it";
  EXPECT_EQ(Script.Calls[0], 1u);
  FreeRecord(Record);
}

TEST_F(RecoverySettingsTest, AScriptedFailureFillsNothingAndAFailedCopyLeavesNothingBehind) {
  Script.Image.Status = EFI_NOT_READY;
  RecoverySettingsRecord Record{};
  EXPECT_EQ(Service->GetImageSettings(&Record), EFI_NOT_READY);
  EXPECT_EQ(Record.Url, nullptr);

  Sim.Memory.FailAllocation(2); // the password's copy
  EXPECT_EQ(Service->GetAgentSettings(&Record), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Record.UserName, nullptr);
  EXPECT_EQ(Record.Password, nullptr);
}

TEST_F(RecoverySettingsTest, FlagsComeAsOneLittleEndianValue) {
  UINT8 Buffer[8] = {};
  ASSERT_EQ(Service->GetConfigFlags(Buffer, sizeof(Buffer)), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], 0x10);
  EXPECT_EQ(Buffer[7], 0x12);
  EXPECT_EQ(Service->GetTriggerFlags(Buffer, 4), EFI_INVALID_PARAMETER);
  Script.TriggerFlagsStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Service->GetTriggerFlags(Buffer, sizeof(Buffer)), EFI_DEVICE_ERROR);
  EXPECT_EQ(Service->Reserved, nullptr);
}

class RecoveryDownloadTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    Script.Files = Files;
    Script.FileCount = 2;
    Script.Texts = Texts;
    Script.TextCount = 1;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallRecoveryDownloadStandIn(gBS, &Script, &Handle), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&RECOVERY_DOWNLOAD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Service)),
              EFI_SUCCESS);
  }
  static constexpr UINT8 Manifest[5] = {'a', 'b', 'c', '\r', '\n'};
  static constexpr EFI_STATUS ServerDown = 0xC000000000010042ULL;
  const RecoveryDownloadFile Files[2] = {
      {"http://127.0.0.1/recovery.mft", Manifest, sizeof(Manifest), EFI_SUCCESS, 0},
      {"http://127.0.0.1/recovery.sig", nullptr, 0, ServerDown, 0},
  };
  const RecoveryDownloadStatusText Texts[1] = {{ServerDown, u"The server did not answer."}};
  RecoveryDownloadScript Script{};
  RECOVERY_DOWNLOAD_PROTOCOL *Service = nullptr;
};

std::vector<std::pair<UINT64, UINT64>> gProgress;
EFI_STATUS EFIAPI RecordProgress(UINT64 Total, UINT64 Done) {
  gProgress.emplace_back(Total, Done);
  return EFI_SUCCESS;
}

TEST_F(RecoveryDownloadTest, DownloadHandsOutACopyAndReportsProgress) {
  gProgress.clear();
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(Service->Download(Service, "http://127.0.0.1/recovery.mft", &Buffer, &Size, RecordProgress), EFI_SUCCESS);
  ASSERT_EQ(Size, sizeof(Manifest));
  EXPECT_EQ(std::memcmp(Buffer, Manifest, Size), 0);
  EXPECT_EQ(gProgress.back(), (std::pair<UINT64, UINT64>{5, 5}));
  ASSERT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);

  EXPECT_EQ(Service->Download(Service, "http://127.0.0.1/recovery.sig", &Buffer, &Size, nullptr), ServerDown);
  EXPECT_EQ(Service->Download(Service, "http://127.0.0.1/other", &Buffer, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Script.DownloadCalls, 3u);
  EXPECT_STREQ(Script.LastUrl, "http://127.0.0.1/other");
}

TEST_F(RecoveryDownloadTest, OwnStatusesHaveTextsOthersNone) {
  CHAR16 *Text = nullptr;
  ASSERT_EQ(Service->DescribeStatus(ServerDown, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Text)), u"The server did not answer.");
  ASSERT_EQ(gBS->FreePool(Text), EFI_SUCCESS);
  EXPECT_EQ(Service->DescribeStatus(EFI_NOT_FOUND, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Text, nullptr);
}

TEST_F(RecoveryDownloadTest, OptionsKeepTheirValueInTheirForm) {
  UINT64 Size = 0;
  EXPECT_EQ(Service->GetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size), EFI_NOT_FOUND) << "never set";
  UINT64 Expected = 0x123456789ULL;
  ASSERT_EQ(Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Expected), EFI_SUCCESS);
  ASSERT_EQ(Service->GetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Expected);

  ASSERT_EQ(Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, "192.168.0.7"), EFI_SUCCESS);
  const CHAR8 *Address = nullptr;
  ASSERT_EQ(Service->GetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, &Address), EFI_SUCCESS);
  EXPECT_STREQ(Address, "192.168.0.7");

  UINT8 Static = 1, Read = 0;
  ASSERT_EQ(Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, &Static), EFI_SUCCESS);
  ASSERT_EQ(Service->GetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 1);

  std::string Long(RECOVERY_DOWNLOAD_TEXT_OPTION_MAX, 'x');
  EXPECT_EQ(Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST, Long.c_str()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Service->SetOption(Service, 5, &Expected), EFI_UNSUPPORTED);
}

} // namespace
