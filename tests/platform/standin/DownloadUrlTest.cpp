// How the download stand-in reads a URL the way a server does: the user information split off and
// decoded, and files served by URL path from a folder of a volume.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/MemoryVolume.h"
#include "platform/lib/Memory.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "support/SimulatorTest.h"

namespace {

struct SplitCase {
  const char *Name;
  const char *Url;
  EFI_STATUS Status;
  const char *User;
  const char *Password;
  const char *Rest;
};

class SplitDownloadUrlTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitDownloadUrlTest, SplitsAsAServerReadsIt) {
  const SplitCase &Case = GetParam();
  CHAR8 User[16];
  CHAR8 Password[16];
  CHAR8 Rest[64];
  ASSERT_EQ(SplitDownloadUrl(Case.Url, User, Password, sizeof(User), Rest, sizeof(Rest)), Case.Status);
  if (!EFI_ERROR(Case.Status)) {
    EXPECT_STREQ(User, Case.User);
    EXPECT_STREQ(Password, Case.Password);
    EXPECT_STREQ(Rest, Case.Rest);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SplitDownloadUrlTest,
    ::testing::Values(
        SplitCase{.Name = "NoUserInformation",
                  .Url = "http://h/a@b",
                  .Status = EFI_SUCCESS,
                  .User = "",
                  .Password = "",
                  .Rest = "http://h/a@b"},
        SplitCase{.Name = "Encoded",
                  .Url = "http://a%3Ab:p%40s%2F@h/x",
                  .Status = EFI_SUCCESS,
                  .User = "a:b",
                  .Password = "p@s/",
                  .Rest = "http://h/x"},
        SplitCase{.Name = "UnencodedAtMovesTheHost",
                  .Url = "http://u:p@evil/x@h/",
                  .Status = EFI_SUCCESS,
                  .User = "u",
                  .Password = "p",
                  .Rest = "http://evil/x@h/"},
        SplitCase{.Name = "UserWithoutPassword",
                  .Url = "ftp://u@h/",
                  .Status = EFI_SUCCESS,
                  .User = "u",
                  .Password = "",
                  .Rest = "ftp://h/"},
        SplitCase{
            .Name = "NoScheme", .Url = "u:p@h/", .Status = EFI_SUCCESS, .User = "u", .Password = "p", .Rest = "h/"},
        SplitCase{.Name = "BrokenEscape", .Url = "http://u:%4@h/", .Status = EFI_INVALID_PARAMETER},
        SplitCase{.Name = "EscapeAtTheEnd", .Url = "http://u%@h/", .Status = EFI_INVALID_PARAMETER},
        SplitCase{.Name = "UserTooLong", .Url = "http://0123456789abcdef:p@h/", .Status = EFI_BUFFER_TOO_SMALL}),
    [](const ::testing::TestParamInfo<SplitCase> &Info) { return std::string(Info.param.Name); });

class DownloadFolderTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    Volume.AddTextFile(u"agent\\efi\\boot\\bootx64.efi", "loader");
    EFI_HANDLE VolumeHandle = nullptr;
    ASSERT_EQ(Volume.Install(gBS, &VolumeHandle, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root), EFI_SUCCESS);
    ASSERT_EQ(Root->Open(Root, &Folder, const_cast<CHAR16 *>(u"agent"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    Script.Folder = Folder;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallRecoveryDownloadStandIn(gBS, &Script, &Handle), EFI_SUCCESS);
    Service = RecoveryDownloadStandInInterface();
  }
  void TearDown() override {
    Folder->Close(Folder);
    Root->Close(Root);
    SimulatorTest::TearDown();
  }
  sim::MemoryVolume Volume;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *Folder = nullptr;
  RecoveryDownloadScript Script{};
  RECOVERY_DOWNLOAD_PROTOCOL *Service = nullptr;
};

TEST_F(DownloadFolderTest, ServesTheFileTheUrlPathNamesAndChecksCredentials) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(Service->Download(Service, "http://10.0.2.100/efi/boot/bootx64.efi", &Buffer, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "loader");
  FreePool(Buffer);
  Buffer = nullptr;
  EXPECT_EQ(Service->Download(Service, "http://10.0.2.100/efi/missing", &Buffer, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Service->Download(Service, "http://10.0.2.100/efi", &Buffer, &Size, nullptr), EFI_NOT_FOUND)
      << "a folder is no file";

  Script.UserName = "admin";
  Script.Password = "p@ss";
  EXPECT_EQ(Service->Download(Service, "http://admin:wrong@10.0.2.100/efi/boot/bootx64.efi", &Buffer, &Size, nullptr),
            EFI_ACCESS_DENIED);
  ASSERT_EQ(Service->Download(Service, "http://admin:p%40ss@10.0.2.100/efi/boot/bootx64.efi", &Buffer, &Size, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Script.CredentialsMatched);
  EXPECT_STREQ(Script.LastUrl, "http://10.0.2.100/efi/boot/bootx64.efi") << "kept without the credentials";
  FreePool(Buffer);
}

} // namespace
