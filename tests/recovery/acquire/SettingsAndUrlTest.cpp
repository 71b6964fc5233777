// The recovery settings as the run reads them, and the agent's URL composed from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AcquireFixture.h"
#include "platform/lib/SafeString.h"
#include "support/AllocationFailures.h"

namespace acquire_test {
namespace {

class SettingsTest : public AcquireTest {
protected:
  RecoverySettings Read{};
  void TearDown() override {
    FreeRecoverySettings(&Read);
    AcquireTest::TearDown();
  }
};

TEST_F(SettingsTest, AgentAndImageSettingsArriveNarrowedWithTheServiceStringsFreed) {
  Settings.Agent.UserName = u"agent";
  Settings.Agent.Password = u"s3cret";
  Settings.Image.UserName = u"";
  Settings.Image.Password = u"";
  Settings.Image.PublicKey[0] = 0x5A;
  ASSERT_EQ(ReadRecoverySettings(RecoverySettingsAgent, &Read), EFI_SUCCESS);
  EXPECT_STREQ(Read.Url, "http://127.0.0.1/agent/");
  EXPECT_STREQ(Read.UserName, "agent");
  EXPECT_STREQ(Read.Password, "s3cret");
  EXPECT_EQ(std::memcmp(Read.Key, Key->Modulus().data(), sizeof(Read.Key)), 0);
  FreeRecoverySettings(&Read);
  EXPECT_EQ(Read.Url, nullptr);

  ASSERT_EQ(ReadRecoverySettings(RecoverySettingsImage, &Read), EFI_SUCCESS);
  EXPECT_STREQ(Read.Url, "http://127.0.0.1/image.wim");
  EXPECT_STREQ(Read.UserName, "") << "empty strings are fine";
  EXPECT_EQ(Read.Key[0], 0x5A);
  EXPECT_EQ(Settings.Calls[0], 1u);
  EXPECT_EQ(Settings.Calls[1], 1u);
}

TEST_F(SettingsTest, CharactersBeyond8BitsKeepTheirLowByte) {
  Settings.Agent.UserName = u"\u0141x";
  Settings.Agent.Password = u"p";
  ASSERT_EQ(ReadRecoverySettings(RecoverySettingsAgent, &Read), EFI_SUCCESS);
  EXPECT_EQ(static_cast<UINT8>(Read.UserName[0]), 0x41);
  EXPECT_EQ(Read.UserName[1], 'x');
}

// A character whose low byte is 0 ends the narrowed text. The copy must end there too: whatever
// followed it would lie past the terminator, out of reach of the clearing, and the rest of the
// password would stay in pool memory once the settings are freed.
TEST_F(SettingsTest, ACharacterWithALowByteOfZeroEndsTheCopy) {
  Settings.Agent.UserName = u"agent";
  Settings.Agent.Password = u"ab\u0100cd";
  ASSERT_EQ(ReadRecoverySettings(RecoverySettingsAgent, &Read), EFI_SUCCESS);
  EXPECT_STREQ(Read.Password, "ab");
  size_t Held = 0;
  for (const sim::Allocation &Allocation : Sim.Memory.Outstanding()) {
    if (Allocation.Address == Read.Password) {
      Held = Allocation.Size;
    }
  }
  ASSERT_NE(Held, 0u);
  EXPECT_EQ(std::string(Read.Password, Held).find_first_of("cd"), std::string::npos)
      << "the password's tail is held past the terminator";
}

struct SettingsFailureCase {
  const char *Name;
  UINT32 Kind;
  bool NullOut;
  bool UninstallService;
  EFI_STATUS ServiceStatus;
  bool NoPassword;
  EFI_STATUS Expected;
};

class SettingsFailureTest : public SettingsTest, public ::testing::WithParamInterface<SettingsFailureCase> {};

TEST_P(SettingsFailureTest, FailsWithTheRightStatusAndKeepsNothing) {
  const SettingsFailureCase &Case = GetParam();
  Settings.Agent.UserName = u"agent";
  Settings.Agent.Password = Case.NoPassword ? nullptr : u"pw";
  Settings.Agent.Status = Case.ServiceStatus;
  if (Case.UninstallService) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    ASSERT_EQ(gBS->LocateHandle(ByProtocol, &RECOVERY_SETTINGS_PROTOCOL_GUID, nullptr, &Size, &Handle), EFI_SUCCESS);
    ASSERT_EQ(
        gBS->UninstallProtocolInterface(Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, RecoverySettingsStandInInterface()),
        EFI_SUCCESS);
  }
  EXPECT_EQ(ReadRecoverySettings(Case.Kind, Case.NullOut ? nullptr : &Read), Case.Expected);
  EXPECT_EQ(Read.Url, nullptr);
  EXPECT_EQ(Read.UserName, nullptr);
  EXPECT_EQ(Read.Password, nullptr);
  EXPECT_TRUE(TraceSays("ReadRecoverySettings") || TraceSays("LocateRecoverySettings"));
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsFailureTest,
                         ::testing::Values(SettingsFailureCase{.Name = "KindThree",
                                                               .Kind = 3,
                                                               .NullOut = false,
                                                               .UninstallService = false,
                                                               .ServiceStatus = EFI_SUCCESS,
                                                               .NoPassword = false,
                                                               .Expected = EFI_INVALID_PARAMETER},
                                           SettingsFailureCase{.Name = "NoOut",
                                                               .Kind = 1,
                                                               .NullOut = true,
                                                               .UninstallService = false,
                                                               .ServiceStatus = EFI_SUCCESS,
                                                               .NoPassword = false,
                                                               .Expected = EFI_INVALID_PARAMETER},
                                           SettingsFailureCase{.Name = "ServiceMissing",
                                                               .Kind = 1,
                                                               .NullOut = false,
                                                               .UninstallService = true,
                                                               .ServiceStatus = EFI_SUCCESS,
                                                               .NoPassword = false,
                                                               .Expected = EFI_NOT_FOUND},
                                           SettingsFailureCase{.Name = "ServiceFails",
                                                               .Kind = 1,
                                                               .NullOut = false,
                                                               .UninstallService = false,
                                                               .ServiceStatus = EFI_DEVICE_ERROR,
                                                               .NoPassword = false,
                                                               .Expected = EFI_DEVICE_ERROR},
                                           SettingsFailureCase{.Name = "MissingString",
                                                               .Kind = 1,
                                                               .NullOut = false,
                                                               .UninstallService = false,
                                                               .ServiceStatus = EFI_SUCCESS,
                                                               .NoPassword = true,
                                                               .Expected = EFI_INVALID_PARAMETER}),
                         [](const ::testing::TestParamInfo<SettingsFailureCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// A service that answers garbage: strings without an end within the safe-string limit, handed out
// while it also reports a failure.
EFI_STATUS gGarbageStatus = EFI_SUCCESS;
EFI_STATUS EFIAPI GarbageSettings(RecoverySettingsRecord *Record) {
  constexpr UINTN Characters = 1000000; // no terminator anywhere in them
  auto *Endless = static_cast<CHAR16 *>(AllocatePool(Characters * sizeof(CHAR16)));
  for (UINTN Index = 0; Index < Characters; Index++) {
    Endless[Index] = u'a';
  }
  Record->Url = Endless;
  Record->UserName = StrDuplicate(u"user");
  Record->Password = StrDuplicate(u"password");
  return gGarbageStatus;
}
EFI_STATUS EFIAPI NoFlags(UINT8 *, UINTN) { return EFI_UNSUPPORTED; }

TEST_F(SettingsTest, GarbageFromTheServiceIsRefusedAndFreedWithoutReadingPastIt) {
  static RECOVERY_SETTINGS_PROTOCOL Garbage = {GarbageSettings, GarbageSettings, nullptr, NoFlags, NoFlags};
  EFI_HANDLE Handle = nullptr;
  UINTN Size = sizeof(Handle);
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &RECOVERY_SETTINGS_PROTOCOL_GUID, nullptr, &Size, &Handle), EFI_SUCCESS);
  ASSERT_EQ(gBS->ReinstallProtocolInterface(Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID,
                                            RecoverySettingsStandInInterface(), &Garbage),
            EFI_SUCCESS);
  gGarbageStatus = EFI_SUCCESS;
  EXPECT_EQ(ReadRecoverySettings(RecoverySettingsAgent, &Read), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Read.Url, nullptr);
  gGarbageStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadRecoverySettings(RecoverySettingsImage, &Read), EFI_DEVICE_ERROR)
      << "strings handed out with a failure are freed too (the leak check says so)";
}

TEST_F(SettingsTest, NoAllocationFailureLeaksOrHalfFills) {
  Settings.Agent.UserName = u"agent";
  Settings.Agent.Password = u"pw";
  // The run-long state the fixture sets up is not this step's.
  FreeAndClear(AgentSigningKey);
  FreeAndClear(AgentBaseUrl);
  ForEachAllocationFailure(Sim, [&](unsigned long) {
    EFI_STATUS Status = ReadRecoverySettings(RecoverySettingsAgent, &Read);
    bool Complete = !EFI_ERROR(Status) && Read.Url != nullptr && Read.UserName != nullptr && Read.Password != nullptr;
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Read.Url, nullptr);
    }
    FreeRecoverySettings(&Read);
    return Complete;
  });
}

struct UrlCase {
  const char *Name;
  const char *Url;
  const char *User;
  const char *Password;
  const char *Expected;
};

class ComposeAgentUrlTest : public AcquireTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(ComposeAgentUrlTest, PutsTheCredentialsBeforeTheHost) {
  const UrlCase &Case = GetParam();
  RecoverySettings Input{};
  Input.Url = const_cast<CHAR8 *>(Case.Url);
  Input.UserName = const_cast<CHAR8 *>(Case.User);
  Input.Password = const_cast<CHAR8 *>(Case.Password);
  CHAR8 *Url = nullptr;
  ASSERT_EQ(ComposeAgentUrl(&Input, &Url), EFI_SUCCESS);
  EXPECT_STREQ(Url, Case.Expected);
  FreePool(Url);
}

INSTANTIATE_TEST_SUITE_P(Rows, ComposeAgentUrlTest,
                         ::testing::Values(UrlCase{.Name = "HttpWithCredentials",
                                                   .Url = "http://server/agent",
                                                   .User = "u",
                                                   .Password = "p",
                                                   .Expected = "http://u:p@server/agent"},
                                           UrlCase{.Name = "NoUserLeavesTheUrl",
                                                   .Url = "http://server/agent",
                                                   .User = "",
                                                   .Password = "p",
                                                   .Expected = "http://server/agent"},
                                           UrlCase{.Name = "Ftp",
                                                   .Url = "ftp://server/a/",
                                                   .User = "u",
                                                   .Password = "p",
                                                   .Expected = "ftp://u:p@server/a/"},
                                           UrlCase{.Name = "EmptyPassword",
                                                   .Url = "http://server/",
                                                   .User = "u",
                                                   .Password = "",
                                                   .Expected = "http://u:@server/"},
                                           UrlCase{.Name = "OtherSchemeGetsThemInFront",
                                                   .Url = "https://server/",
                                                   .User = "u",
                                                   .Password = "p",
                                                   .Expected = "u:p@https://server/"},
                                           UrlCase{.Name = "SchemeLetterCaseCounts",
                                                   .Url = "HTTP://server/",
                                                   .User = "u",
                                                   .Password = "p",
                                                   .Expected = "u:p@HTTP://server/"},
                                           UrlCase{.Name = "UnreservedAndSubDelimitersStay",
                                                   .Url = "http://h/",
                                                   .User = "a.b-c_d~e",
                                                   .Password = "!$&'()*+,;=",
                                                   .Expected = "http://a.b-c_d~e:!$&'()*+,;=@h/"},
                                           UrlCase{.Name = "PasswordWithAtAndSlashCannotMoveTheHost",
                                                   .Url = "http://server/agent/",
                                                   .User = "admin",
                                                   .Password = "p@evil.example/x",
                                                   .Expected = "http://admin:p%40evil.example%2Fx@server/agent/"},
                                           UrlCase{.Name = "EveryStructuralCharacterIsEncoded",
                                                   .Url = "http://h/",
                                                   .User = "a:b",
                                                   .Password = "%@:/?#[]\\ ",
                                                   .Expected = "http://a%3Ab:%25%40%3A%2F%3F%23%5B%5D%5C%20@h/"},
                                           UrlCase{.Name = "NonPrintableIsEncoded",
                                                   .Url = "http://h/",
                                                   .User = "u\t",
                                                   .Password = "\xC5\x7F",
                                                   .Expected = "http://u%09:%C5%7F@h/"}),
                         [](const ::testing::TestParamInfo<UrlCase> &Info) { return std::string(Info.param.Name); });

TEST_F(AcquireTest, ComposeAgentUrlRefusesAFilledOutPointerAndMissingSettings) {
  RecoverySettings Input{};
  CHAR8 Existing[] = "x";
  CHAR8 *Url = Existing;
  EXPECT_EQ(ComposeAgentUrl(&Input, &Url), EFI_INVALID_PARAMETER);
  Url = nullptr;
  EXPECT_EQ(ComposeAgentUrl(nullptr, &Url), EFI_INVALID_PARAMETER);
  Sim.Memory.FailAllocation(1);
  Input.Url = const_cast<CHAR8 *>("http://h/");
  EXPECT_EQ(ComposeAgentUrl(&Input, &Url), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Url, nullptr);
}

} // namespace
} // namespace acquire_test

namespace acquire_test {
namespace {

// Whatever bytes the credentials hold, a server splitting the composed URL finds the same user
// name and password, and the host and path the settings name.
TEST_F(AcquireTest, EveryByteOfTheCredentialsSurvivesTheTripToTheServer) {
  for (unsigned First = 1; First < 256; First++) {
    const std::string User = "user" + std::string(1, static_cast<char>(First));
    const std::string Password =
        std::string(1, static_cast<char>(First)) + "@h2/p?q#f:" + std::string(1, static_cast<char>(256 - First));
    RecoverySettings Input{};
    Input.Url = const_cast<CHAR8 *>("http://server:8080/agent/");
    Input.UserName = const_cast<CHAR8 *>(User.c_str());
    Input.Password = const_cast<CHAR8 *>(Password.c_str());
    CHAR8 *Url = nullptr;
    ASSERT_EQ(ComposeAgentUrl(&Input, &Url), EFI_SUCCESS);
    CHAR8 SplitUser[64];
    CHAR8 SplitPassword[64];
    CHAR8 Rest[128];
    ASSERT_EQ(SplitDownloadUrl(Url, SplitUser, SplitPassword, sizeof(SplitUser), Rest, sizeof(Rest)), EFI_SUCCESS)
        << Url;
    EXPECT_EQ(std::string(SplitUser), User) << Url;
    EXPECT_EQ(std::string(SplitPassword), Password) << Url;
    EXPECT_STREQ(Rest, "http://server:8080/agent/") << Url;
    FreePool(Url);
  }
}

} // namespace
} // namespace acquire_test
