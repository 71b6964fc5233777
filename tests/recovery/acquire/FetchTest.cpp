// One file from each kind of source: the URL a network path becomes, the download service's
// expected-size option around the download, the local recovery volume and the embedded device
// with every failure they can have, and what the progress box and the screens are told.
#include <gtest/gtest.h>

#include <string>

#include "AcquireFixture.h"
#include "platform/lib/SafeString.h"
#include "platform/services/VolumePolicy.h"

namespace acquire_test {
namespace {

// The tests ask FetchRecoveryFile for one file by source kind and compare the bytes and the
// status. Fetch folds the outcome into one string and leaves the status in LastStatus, which the
// next call overwrites. Network files come from the scripted service behind Downloads, the others
// from the memory volumes Local and Embedded. Two parameterized fixtures derive from this class
// and send rows of URL joins and of volume set-ups through the same helper.
class FetchTest : public AcquireTest {
protected:
  // Fetches Path from Kind with the declared size; the bytes, or "(failed)".
  std::string Fetch(UINT32 Kind, const std::u16string &Path, UINTN Declared = 0) {
    // Starts out null because the fetch refuses a pointer that already holds something.
    VOID *Buffer = nullptr;
    UINTN Size = Declared;
    LastStatus = FetchRecoveryFile(Kind, Path.c_str(), &Buffer, &Size);
    // A failed fetch must leave the pointer null, so there is nothing to free on this path.
    if (EFI_ERROR(LastStatus)) {
      EXPECT_EQ(Buffer, nullptr);
      return "(failed)";
    }
    // Size now holds the number of bytes delivered, not the declared one: ten bytes served for a
    // declared 4 give a string of ten. The caller owns the buffer and frees it once the bytes are
    // copied.
    std::string Bytes(static_cast<char *>(Buffer), Size);
    FreePool(Buffer);
    return Bytes;
  }
  EFI_STATUS LastStatus = EFI_SUCCESS;
};

// One join. Url is both the address the file is served under and the address the service must
// report, so a wrong join finds no file and also fails the comparison.
struct JoinCase {
  const char *Name;
  const char16_t *Base; // null: no base URL
  const char16_t *Path;
  const char *Url;
};

class NetworkUrlTest : public FetchTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(NetworkUrlTest, JoinsTheBaseAndThePathWithSlashes) {
  const JoinCase &Case = GetParam();
  SetBaseUrl(Case.Base != nullptr ? Case.Base : u"");
  // The file is entered under its complete URL, and RefreshDownloads has to follow before the
  // fetch, since Served was filled by hand.
  Served.push_back({Case.Url, "bytes", EFI_SUCCESS, 0});
  RefreshDownloads();
  EXPECT_EQ(Fetch(SourceNetwork, Case.Path), "bytes");
  EXPECT_STREQ(Downloads.LastUrl, Case.Url);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(CurrentFileName)), Case.Path)
      << "the screens name the manifest path, not the URL";
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkUrlTest,
                         ::testing::Values(JoinCase{.Name = "NeitherSeparator",
                                                    .Base = u"http://h/agent",
                                                    .Path = u"a\\b.bin",
                                                    .Url = "http://h/agent/a/b.bin"},
                                           JoinCase{.Name = "BothSeparatorsStay",
                                                    .Base = u"http://h/agent/",
                                                    .Path = u"\\a.bin",
                                                    .Url = "http://h/agent//a.bin"},
                                           JoinCase{.Name = "BaseSeparatorOnly",
                                                    .Base = u"http://h/agent/",
                                                    .Path = u"efi\\boot\\x.efi",
                                                    .Url = "http://h/agent/efi/boot/x.efi"},
                                           JoinCase{.Name = "NoBaseUrl",
                                                    .Base = nullptr,
                                                    .Path = u"http://h/direct.bin",
                                                    .Url = "http://h/direct.bin"}),
                         [](const ::testing::TestParamInfo<JoinCase> &Info) { return std::string(Info.param.Name); });

// Two rounds: the option is first unset and then holds a value of its own, and the second download
// fails, so the restoring is seen on both ways out.
TEST_F(FetchTest, TheExpectedSizeIsSetForTheDownloadAndPutBackAfterIt) {
  PutFile(SourceNetwork, "a.bin", "12345");
  EXPECT_EQ(Fetch(SourceNetwork, u"a.bin", 5), "12345");
  // ExpectedSize is what the service saw during the download, while Options shows what is left
  // after it. That is why 5 here and 0 below hold together.
  EXPECT_TRUE(Downloads.ExpectedSizeSet);
  EXPECT_EQ(Downloads.ExpectedSize, 5u);
  EXPECT_EQ(Downloads.Options[RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE].Number, 0u) << "unset counts as 0";

  // A value other than 0 tells putting the old one back apart from merely clearing the option.
  Downloads.Options[RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE] = {TRUE, 777, {}};
  PutFile(SourceNetwork, "gone.bin", "", 0xC000000000010042ULL);
  EXPECT_EQ(Fetch(SourceNetwork, u"gone.bin", 9), "(failed)");
  EXPECT_EQ(LastStatus, 0xC000000000010042ULL) << "the service's own code, unchanged";
  EXPECT_EQ(Downloads.ExpectedSize, 9u);
  EXPECT_EQ(Downloads.Options[RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE].Number, 777u)
      << "put back although the download failed";
}

// For the network the declared size limits nothing: ten bytes and two bytes both pass for a
// declared 4. The local drive differs, where six bytes for a declared 5 are refused.
TEST_F(FetchTest, MoreOrFewerBytesThanDeclaredArriveAsTheServiceSentThem) {
  PutFile(SourceNetwork, "long.bin", "0123456789");
  PutFile(SourceNetwork, "short.bin", "01");
  EXPECT_EQ(Fetch(SourceNetwork, u"long.bin", 4), "0123456789") << "the digest check decides, later";
  EXPECT_EQ(Fetch(SourceNetwork, u"short.bin", 4), "01");
}

TEST_F(FetchTest, AMissingDownloadServiceEndsTheFetchWithTheLocateStatus) {
  EFI_HANDLE Handle = nullptr;
  // The size is in bytes and leaves room for a single handle, so the lookup succeeds only while
  // exactly one handle carries the protocol.
  UINTN Size = sizeof(Handle);
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, nullptr, &Size, &Handle), EFI_SUCCESS);
  // Uninstalling needs the handle and the very interface pointer that was installed on it.
  ASSERT_EQ(
      gBS->UninstallProtocolInterface(Handle, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, RecoveryDownloadStandInInterface()),
      EFI_SUCCESS);
  EXPECT_EQ(Fetch(SourceNetwork, u"a.bin"), "(failed)");
  EXPECT_EQ(LastStatus, EFI_NOT_FOUND);
}

// The credentials travel encoded in the URL and arrive at the server as the person typed them;
// they appear in no trace line and on no screen, also when the download fails.
TEST_F(FetchTest, CredentialsReachTheServerIntactAndNowhereElse) {
  // Each of the characters @ / : # % has a meaning of its own in a URL and would split it
  // elsewhere if it stood there unencoded.
  const std::string Password = "p@ss/w:rd#1%";
  RecoverySettings Input{};
  Input.Url = const_cast<CHAR8 *>("http://127.0.0.1/agent/");
  Input.UserName = const_cast<CHAR8 *>("admin");
  Input.Password = const_cast<CHAR8 *>(Password.c_str());
  CHAR8 *Url = nullptr;
  ASSERT_EQ(ComposeAgentUrl(&Input, &Url), EFI_SUCCESS);
  // The composed URL is narrow and the base URL is wide, so a widened copy is made and the narrow
  // one freed. AgentBaseUrl takes over the copy; its former string must be freed first or it would
  // leak.
  CHAR16 *Wide = AsciiStrToNewUnicodeStr(Url);
  FreePool(Url);
  FreeAndClear(AgentBaseUrl);
  AgentBaseUrl = Wide;
  Downloads.UserName = "admin";
  Downloads.Password = Password.c_str();
  PutFile(SourceNetwork, "a.bin", "data");
  // The second file fails so that the trace lines of the error path are searched as well.
  PutFile(SourceNetwork, "b.bin", "", EFI_TIMEOUT);

  EXPECT_EQ(Fetch(SourceNetwork, u"a.bin"), "data");
  EXPECT_TRUE(Downloads.CredentialsMatched);
  EXPECT_STREQ(Downloads.LastUrl, "http://127.0.0.1/agent/a.bin") << "the host is the one configured";
  EXPECT_EQ(Fetch(SourceNetwork, u"b.bin"), "(failed)");
  EXPECT_EQ(LastStatus, EFI_TIMEOUT);
  // Both spellings are searched, since a trace line could give away the password as typed or, by
  // printing the composed URL, in its encoded form.
  EXPECT_FALSE(TimelineHolds("p@ss")) << "no trace line or record holds the password";
  EXPECT_FALSE(TimelineHolds("p%40ss"));
  // The user name stands in front of the password in the URL, so looking for it would reveal a
  // screen that shows the URL with its credentials.
  for (const sim::DialogScreen &Screen : Dialogs.Screens()) {
    for (const std::u16string &Line : Screen.LineTexts()) {
      EXPECT_EQ(Line.find(u"admin"), std::u16string::npos);
    }
  }
}

TEST_F(FetchTest, CredentialsThatAServerWouldReadDifferentlyAreRefusedByIt) {
  // What a URL with the password put in as it stands does: the server sees another user.
  Served.push_back({"http://127.0.0.1/agent/a.bin", "data", EFI_SUCCESS, 0});
  RefreshDownloads();
  Downloads.UserName = "admin";
  Downloads.Password = "p@ss";
  // The password's own @ stays as it is here, so two of them stand before the host;
  // ComposeAgentUrl would have written %40 for the first.
  SetBaseUrl(u"http://admin:p@ss@127.0.0.1/agent/");
  EXPECT_EQ(Fetch(SourceNetwork, u"a.bin"), "(failed)");
  // The file itself is registered with EFI_SUCCESS, so the denial comes from the credentials and
  // not from a missing file.
  EXPECT_EQ(LastStatus, EFI_ACCESS_DENIED);
}

struct LocalCase {
  const char *Name;
  // Runs after the file is on Local and before the fetch. It takes the base class because
  // LocalDriveTest is declared further down; the rows cast back, which is valid as only
  // LocalDriveTest runs them.
  std::function<void(FetchTest &)> Arrange;
  UINTN Declared;
  const char *Expected; // bytes, or "(failed)" with 0xC300000000000008
};

// The helpers are public because the lambdas in the rows stand outside the class and cannot reach
// the fixture's protected volumes.
class LocalDriveTest : public FetchTest, public ::testing::WithParamInterface<LocalCase> {
public:
  // Points at the test body's second volume so that the free function InstallSecond can reach it.
  // It owns nothing and is set only while a row runs.
  static sim::MemoryVolume *Extra;
  void RelabelLocal(const std::u16string &Label) { Local.SetLabel(Label); }
  void RemoveLocalFile() { ASSERT_TRUE(Local.Remove(u"agent\\file.bin")); }
  void EmptyLocalFile() { Local.AddFile(u"agent\\file.bin", {}); }
  void FailLocalRead() { Local.FailNext(sim::FileOperation::Read, u"agent\\file.bin", EFI_DEVICE_ERROR); }
  // The mark is the mere presence of the protocol, hence the null interface. Passing the volume's
  // existing handle adds the mark to it; a null handle would create a new one.
  void ExcludeLocal() {
    EFI_HANDLE Handle = Local.Handle();
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &EXCLUDED_VOLUME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
  }
  void RemoveAllVolumes() {
    ASSERT_EQ(Embedded.Uninstall(gBS), EFI_SUCCESS);
    ASSERT_EQ(Local.Uninstall(gBS), EFI_SUCCESS);
    ASSERT_EQ(RamDisk.Uninstall(gBS), EFI_SUCCESS);
  }
};
sim::MemoryVolume *LocalDriveTest::Extra = nullptr;

// Local holds the six bytes "local!" before Arrange changes anything, so a row with an empty
// Arrange tests the declared size alone.
TEST_P(LocalDriveTest, ReadsFromTheFirstVolumeLabelledTmAed) {
  const LocalCase &Case = GetParam();
  Local.AddTextFile(u"agent\\file.bin", "local!");
  sim::MemoryVolume Second;
  Extra = &Second;
  Case.Arrange(*this);
  EXPECT_EQ(Fetch(SourceLocalDrive, u"agent\\file.bin", Case.Declared), Case.Expected);
  // A missing, empty, unreadable or overlong file and a missing volume all end with this one
  // status.
  if (std::string(Case.Expected) == "(failed)") {
    EXPECT_EQ(LastStatus, RECOVERY_FILE_HASH_BAD);
  }
  // Checked after success and failure alike: no path may leave a file or the volume open.
  EXPECT_EQ(Local.OpenHandleCount(), 0u);
  Extra = nullptr;
  // Only rows that called InstallSecond gave the volume a handle. It must be uninstalled before
  // Second goes out of scope, or the firmware would keep an interface to a dead object.
  if (Second.Handle() != nullptr) {
    EXPECT_EQ(Second.Uninstall(gBS), EFI_SUCCESS);
  }
}

// The null handle makes the firmware create a new one, later than Local's, so this volume comes
// second in the search. The unnamed parameter is not used.
void InstallSecond(FetchTest &, const std::u16string &Label, const std::string &Content) {
  LocalDriveTest::Extra->SetLabel(Label);
  LocalDriveTest::Extra->AddTextFile(u"agent\\file.bin", Content);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(LocalDriveTest::Extra->Install(gBS, &Handle, nullptr), EFI_SUCCESS);
}

// The six-byte file passes with a declared 6 or 100, is refused with 5, and 0 means no limit. The
// label must match exactly, in case and in length.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocalDriveTest,
    ::testing::Values(
        LocalCase{.Name = "Found", .Arrange = [](FetchTest &) {}, .Declared = 6, .Expected = "local!"},
        LocalCase{.Name = "NoDeclaredSizeNoLimit", .Arrange = [](FetchTest &) {}, .Declared = 0, .Expected = "local!"},
        LocalCase{.Name = "ShorterThanDeclaredIsReadWhole",
                  .Arrange = [](FetchTest &) {},
                  .Declared = 100,
                  .Expected = "local!"},
        LocalCase{
            .Name = "OneByteLongerThanDeclared", .Arrange = [](FetchTest &) {}, .Declared = 5, .Expected = "(failed)"},
        LocalCase{.Name = "LabelInLowerCaseIsNoSource",
                  .Arrange = [](FetchTest &Test) { static_cast<LocalDriveTest &>(Test).RelabelLocal(u"tm_aed"); },
                  .Declared = 0,
                  .Expected = "(failed)"},
        LocalCase{.Name = "LabelWithMoreAfterItIsNoSource",
                  .Arrange = [](FetchTest &Test) { static_cast<LocalDriveTest &>(Test).RelabelLocal(u"TM_AED2"); },
                  .Declared = 0,
                  .Expected = "(failed)"},
        LocalCase{.Name = "FileMissing",
                  .Arrange = [](FetchTest &Test) { static_cast<LocalDriveTest &>(Test).RemoveLocalFile(); },
                  .Declared = 0,
                  .Expected = "(failed)"},
        LocalCase{.Name = "EmptyFile",
                  .Arrange = [](FetchTest &Test) { static_cast<LocalDriveTest &>(Test).EmptyLocalFile(); },
                  .Declared = 0,
                  .Expected = "(failed)"},
        LocalCase{.Name = "UnreadableFile",
                  .Arrange = [](FetchTest &Test) { static_cast<LocalDriveTest &>(Test).FailLocalRead(); },
                  .Declared = 0,
                  .Expected = "(failed)"},
        LocalCase{.Name = "ExcludedVolumeIsSkippedForALaterOne",
                  .Arrange =
                      [](FetchTest &Test) {
                        // Local keeps its label and its file, so only the mark can make the search
                        // go on to the second volume.
                        static_cast<LocalDriveTest &>(Test).ExcludeLocal();
                        InstallSecond(Test, u"TM_AED", "second");
                      },
                  .Declared = 0,
                  .Expected = "second"},
        LocalCase{.Name = "FirstOfTwoInHandleOrder",
                  .Arrange = [](FetchTest &Test) { InstallSecond(Test, u"TM_AED", "second"); },
                  .Declared = 0,
                  .Expected = "local!"},
        LocalCase{.Name = "NoVolumeAtAll",
                  .Arrange = [](FetchTest &Test) { static_cast<LocalDriveTest &>(Test).RemoveAllVolumes(); },
                  .Declared = 0,
                  .Expected = "(failed)"}),
    [](const ::testing::TestParamInfo<LocalCase> &Info) { return std::string(Info.param.Name); });

TEST_F(FetchTest, TheEmbeddedDeviceIsReadThroughTheCoresLocator) {
  Embedded.AddTextFile(u"recovery.mft", "embedded manifest");
  EXPECT_EQ(Fetch(SourceEmbeddedDevice, u"recovery.mft"), "embedded manifest");
  EXPECT_EQ(DisplaySourceKind, SourceEmbeddedDevice);

  EXPECT_EQ(Fetch(SourceEmbeddedDevice, u"missing.bin"), "(failed)");
  EXPECT_EQ(LastStatus, RECOVERY_FILE_HASH_BAD);
  // The manifest stays on the volume, so this failure and the next come from the locator and the
  // hooks. The hooks go last, as no embedded fetch can work without them.
  EmbeddedLocateStatus = EFI_NOT_FOUND;
  EXPECT_EQ(Fetch(SourceEmbeddedDevice, u"recovery.mft"), "(failed)");
  EXPECT_EQ(LastStatus, RECOVERY_FILE_HASH_BAD) << "the locator failing is a failure of the fetch";
  SetRecoveryAcquireHooks(nullptr);
  EXPECT_EQ(Fetch(SourceEmbeddedDevice, u"recovery.mft"), "(failed)");
  EXPECT_EQ(LastStatus, RECOVERY_FILE_HASH_BAD) << "without the core's hooks there is no embedded device";
}

TEST_F(FetchTest, AnUnknownKindOrMissingArgumentFetchesNothing) {
  EXPECT_EQ(Fetch(2, u"a.bin"), "(failed)");
  EXPECT_EQ(LastStatus, EFI_INVALID_PARAMETER);
  UINTN Size = 0;
  VOID *Buffer = nullptr;
  EXPECT_EQ(FetchRecoveryFile(SourceNetwork, nullptr, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FetchRecoveryFile(SourceNetwork, u"a", nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FetchRecoveryFile(SourceNetwork, u"a", &Buffer, nullptr), EFI_INVALID_PARAMETER);
  // A pointer that is already set might be the caller's only hold on a buffer, so it is refused
  // rather than overwritten.
  UINT8 Byte = 0;
  Buffer = &Byte;
  EXPECT_EQ(FetchRecoveryFile(SourceLocalDrive, u"a", &Buffer, &Size), EFI_INVALID_PARAMETER)
      << "the buffer pointer must be empty";
  EXPECT_EQ(Downloads.DownloadCalls, 0u);
}

// The last screen recorded must be the finished state, with 100 both in the text and in the bar.
// The path is shown whole, with its backslashes.
TEST_F(FetchTest, TheProgressBoxNamesTheSourceAndTheFile) {
  Local.AddTextFile(u"efi\\boot\\bootx64.efi", "loader");
  EXPECT_EQ(Fetch(SourceLocalDrive, u"efi\\boot\\bootx64.efi"), "loader");
  ASSERT_FALSE(Dialogs.Screens().empty());
  const sim::DialogScreen &Last = Dialogs.Screens().back();
  EXPECT_EQ(Last.Member, "ShowProgress");
  ASSERT_EQ(Last.Lines.size(), 3u);
  EXPECT_EQ(Last.Lines[0].Text, u"Loading Recovery Software from Local Hard Drive");
  EXPECT_EQ(Last.Lines[2].Text, u"Copying \"efi\\boot\\bootx64.efi\" (100%)");
  ASSERT_EQ(Last.Items.size(), 1u);
  EXPECT_EQ(Last.Items[0].Percent, 100);
}

} // namespace
} // namespace acquire_test
