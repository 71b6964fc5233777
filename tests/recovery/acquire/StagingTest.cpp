// A candidate onto the RAM disk: the manifest and signature as fetched, every listed file where
// the manifest puts it, and each way the staging can fail with the code the screens explain.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "AcquireFixture.h"
#include "recovery/acquire/RecoveryAcquireInternal.h"
#include "recovery/files/RecoveryFiles.h"

namespace acquire_test {
namespace {

// Runs the staging of one candidate against simulated volumes and checks the returned status, the
// files on the RAM disk, the logged failure stages and the open handles. The helper in this
// fixture publishes an agent at one source, gathers it and stages the first candidate. Between
// gathering and staging it runs an optional callback, so a fault set there strikes the staging and
// not the gathering. A table of failure rows goes through the same helper, while tests needing a
// hand-made manifest, handle or candidate do those steps themselves. Two tests call the folder
// creation directly, and the last one fails the staging's allocations one after another.
class StagingTest : public AcquireTest {
protected:
  // Gathers the one source and stages its candidate.
  EFI_STATUS Stage(RecoverySourceKind Kind, UINT16 Version, const std::vector<AgentFile> &Files,
                   UINT32 Trigger = TriggerUser, const std::function<void()> &BeforeStaging = {}) {
    // Allowing just the asked source means the candidate at index 0, staged below, is the one
    // published here.
    EmbeddedAllowed = Kind == SourceEmbeddedDevice;
    LocalAllowed = Kind == SourceLocalDrive;
    NetworkAllowed = Kind == SourceNetwork;
    PublishAgent(Kind, Version, Files);
    EFI_STATUS Status = GatherRecoveryManifests(Kind == SourceNetwork ? ModeNetwork : ModeLocal);
    // A method that returns a value cannot use the ASSERT macros, which return void. The
    // expectation therefore only records the failure, and the return below keeps the staging from
    // using a candidate that may not exist.
    EXPECT_EQ(Status, EFI_SUCCESS);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An empty std::function tests false, so callers that need no change in between leave the
    // argument out.
    if (BeforeStaging) {
      BeforeStaging();
    }
    return StageCandidateFiles(RamDisk.Handle(), ManifestCandidates[0], Trigger);
  }
};

// The three paths cover nested folders, a deeper tree with a larger file, and forward slashes in
// the manifest that must become folders on the RAM disk.
TEST_F(StagingTest, EveryListedFileLandsAtItsPathWithTheManifestBesideIt) {
  const std::vector<AgentFile> Files = {
      {.Path = "efi\\boot\\bootx64.efi", .Bytes = "loader"},
      {.Path = "a\\b\\c\\file.bin", .Bytes = std::string(5000, 'x')},
      {.Path = "sources/install.cfg", .Bytes = "slash separated"},
  };
  RamDisk.AddDirectory(u"a\\b"); // folders that exist are only opened
  ASSERT_EQ(Stage(SourceLocalDrive, 4, Files), EFI_SUCCESS);
  EXPECT_EQ(ReadRamDisk(u"recovery.mft"), ManifestFor(4, Files));
  // The expected signature is made here from the same manifest text, so the comparison relies on
  // signing giving the same bytes for the same text.
  const std::vector<UINT8> Signature = Key->Sign(ManifestFor(4, Files));
  EXPECT_EQ(ReadRamDisk(u"recovery.sig"), std::string(Signature.begin(), Signature.end()));
  EXPECT_EQ(ReadRamDisk(u"efi\\boot\\bootx64.efi"), "loader");
  EXPECT_EQ(ReadRamDisk(u"a\\b\\c\\file.bin"), std::string(5000, 'x'));
  EXPECT_EQ(ReadRamDisk(u"sources\\install.cfg"), "slash separated");
  // Of this path a\b was there beforehand, so only c had to be added below it.
  EXPECT_TRUE(RamDisk.IsDirectory(u"a\\b\\c"));
  EXPECT_EQ(RamDisk.OpenHandleCount(), 0u);
  // A staging that succeeds logs no failure stage; the failure rows below expect exactly one.
  EXPECT_TRUE(LoggedStages.empty());
}

// The manifest lists the path with backslashes, and the request must carry slashes. With one
// listed file, the last URL asked for is that file's and not the manifest's.
TEST_F(StagingTest, ANetworkCandidatesFilesComeFromSlashUrls) {
  const std::vector<AgentFile> Files = {{.Path = "efi\\boot\\bootx64.efi", .Bytes = "loader"}};
  ASSERT_EQ(Stage(SourceNetwork, 4, Files), EFI_SUCCESS);
  EXPECT_STREQ(Downloads.LastUrl, "http://127.0.0.1/agent/efi/boot/bootx64.efi");
  EXPECT_EQ(ReadRamDisk(u"efi\\boot\\bootx64.efi"), "loader");
}

TEST_F(StagingTest, AnApplicationTriggerRetriesANetworkCandidatesFilesOthersTryOnce) {
  Settings.ConfigFlags = 0x3000; // no delay, limit 3
  const std::vector<AgentFile> Files = {{.Path = "a.bin", .Bytes = "data"}};
  // Runs as the callback after gathering, so the manifest has already been fetched when the file
  // begins to time out.
  auto Break = [&] {
    Served.back().Status = EFI_TIMEOUT; // the listed file stops answering
    RefreshDownloads();
  };
  // A user trigger gives the download's own status back after one try and leaves the failure
  // counter alone. The counter is checked before the second run, so the 3 seen at the end belongs
  // to the application trigger.
  EXPECT_EQ(Stage(SourceNetwork, 4, Files, TriggerUser, Break), EFI_TIMEOUT);
  EXPECT_EQ(DownloadFailureCount, 0u);
  // With the limit of 3, three timeouts are counted and the result is then the exhausted code in
  // place of EFI_TIMEOUT.
  EXPECT_EQ(Stage(SourceNetwork, 4, Files, TriggerApplication, Break), RECOVERY_NETWORK_RETRIES_EXHAUSTED);
  EXPECT_EQ(DownloadFailureCount, 3u);
}

// One row of the failure table. Arrange takes the base fixture because the derived one is declared
// only further down; the rows cast it back to reach the accessors.
struct StagingFailure {
  const char *Name;
  RecoverySourceKind Kind;
  std::vector<AgentFile> Files;
  std::function<void(StagingTest &)> Arrange; // after gathering, before staging
  EFI_STATUS Expected;
};

// The rows' callbacks are not members of the fixture, so these public accessors hand them the
// volumes and the served files.
class StagingFailureTest : public StagingTest, public ::testing::WithParamInterface<StagingFailure> {
public:
  sim::MemoryVolume &Disk() { return RamDisk; }
  sim::MemoryVolume &LocalVolume() { return Local; }
  std::vector<ServedFile> &Files() { return Served; }
  void Refresh() { RefreshDownloads(); }
};

// Whatever the cause, a failed staging must log the staging stage exactly once and close the
// handles it opened on the RAM disk.
TEST_P(StagingFailureTest, EndsWithItsCodeAndLogsTheStagingStage) {
  const StagingFailure &Case = GetParam();
  EXPECT_EQ(Stage(Case.Kind, 2, Case.Files, TriggerUser,
                  [&] {
                    // Rows without a fault leave Arrange empty, and calling an empty std::function
                    // would throw.
                    if (Case.Arrange) {
                      Case.Arrange(*this);
                    }
                  }),
            Case.Expected);
  EXPECT_EQ(LoggedStages, std::vector<UINT32>{FailureStageStaging});
  EXPECT_EQ(RamDisk.OpenHandleCount(), 0u);
  EXPECT_EQ(RamDisk.PendingFailures(), 0u) << "the scripted fault was reached";
}

// Used where the file's content is not the point. Later tests compare the staged file with the
// literal "loader", so the two have to change together.
const AgentFile Loader = {.Path = "efi\\boot\\bootx64.efi", .Bytes = "loader"};

// The first seven rows are refused for their paths: the protected folder or a file named like one
// of its parents, in either case and with either separator, and paths with empty or dot-dot
// components. AfterAGoodFile shows that a good record ahead of such a path does not help. In the
// longer-than-declared row ten bytes pass their digest but four were declared, so the failure
// comes only at the read-back. The Name of a row becomes part of the test's name and must be
// unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Rows, StagingFailureTest,
    ::testing::Values(
        StagingFailure{.Name = "ProtectedFolderItself",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "EFI\\KX\\DEVFW\\fw.bin", .Bytes = "fw"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "FolderOnTheWay",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "efi/kx", .Bytes = "x"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "TopFolderOnTheWay",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "efi", .Bytes = "x"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "LeadingSeparator",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "\\efi\\kx\\devfw\\fw.bin", .Bytes = "fw"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "DotDotIntoIt",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "efi/x/../kx/devfw/fw.bin", .Bytes = "fw"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "EmptyComponent",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "a//b.bin", .Bytes = "b"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "AfterAGoodFile",
                       .Kind = SourceLocalDrive,
                       .Files = {Loader, {.Path = "efi/kx/devfw/fw.bin", .Bytes = "fw"}},
                       .Expected = EFI_SECURITY_VIOLATION},
        StagingFailure{.Name = "NoRecord", .Kind = SourceLocalDrive, .Files = {}, .Expected = EFI_NOT_FOUND},
        StagingFailure{.Name = "DigestAfterFetchDiffers",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "a.bin", .Bytes = "real", .DigestOf = "other"}},
                       .Expected = RECOVERY_FILE_HASH_BAD},
        StagingFailure{.Name = "FileMissingOnTheLocalSource",
                       .Kind = SourceLocalDrive,
                       .Files = {Loader},
                       .Arrange =
                           [](StagingTest &Test) {
                             // The file goes after gathering, so the manifest still lists it. Its
                             // absence is reported as a bad hash, not as EFI_NOT_FOUND.
                             ASSERT_TRUE(static_cast<StagingFailureTest &>(Test).LocalVolume().Remove(
                                 u"efi\\boot\\bootx64.efi"));
                           },
                       .Expected = RECOVERY_FILE_HASH_BAD},
        StagingFailure{.Name = "NetworkSourceVanishesMidRun",
                       .Kind = SourceNetwork,
                       .Files = {{.Path = "a.bin", .Bytes = "a"}, {.Path = "b.bin", .Bytes = "b"}},
                       .Arrange =
                           [](StagingTest &Test) {
                             // Only the last served entry turns into an error, and its status must
                             // come out of the staging unchanged, not as a hash or save code.
                             auto &Self = static_cast<StagingFailureTest &>(Test);
                             Self.Files().back().Status = 0xC000000000010042ULL;
                             Self.Refresh();
                           },
                       .Expected = 0xC000000000010042ULL},
        StagingFailure{.Name = "EmptyFileFailsItsDigest",
                       .Kind = SourceNetwork,
                       .Files = {{.Path = "e.bin", .Bytes = ""}},
                       .Expected = RECOVERY_FILE_HASH_BAD},
        StagingFailure{
            .Name = "RamDiskFull",
            .Kind = SourceLocalDrive,
            .Files = {{.Path = "big.bin", .Bytes = std::string(4096, 'b')}},
            .Arrange = [](StagingTest &Test) { static_cast<StagingFailureTest &>(Test).Disk().SetCapacity(2048); },
            .Expected = RECOVERY_FILE_SAVE_FAILED},
        StagingFailure{.Name = "RamDiskWriteFails",
                       .Kind = SourceLocalDrive,
                       .Files = {Loader},
                       .Arrange =
                           [](StagingTest &Test) {
                             // The fault is tied to this path, so the manifest and signature are
                             // still written. A listed file's write error is turned into the save
                             // code.
                             static_cast<StagingFailureTest &>(Test).Disk().FailNext(
                                 sim::FileOperation::Write, u"efi\\boot\\bootx64.efi", EFI_DEVICE_ERROR);
                           },
                       .Expected = RECOVERY_FILE_SAVE_FAILED},
        StagingFailure{.Name = "ManifestWriteFails",
                       .Kind = SourceLocalDrive,
                       .Files = {Loader},
                       .Arrange =
                           [](StagingTest &Test) {
                             // Unlike a listed file's write error, the manifest's is returned as
                             // it is.
                             static_cast<StagingFailureTest &>(Test).Disk().FailNext(sim::FileOperation::Write,
                                                                                     u"recovery.mft", EFI_DEVICE_ERROR);
                           },
                       .Expected = EFI_DEVICE_ERROR},
        StagingFailure{.Name = "ReadBackDiffers",
                       .Kind = SourceLocalDrive,
                       .Files = {Loader},
                       .Arrange =
                           [](StagingTest &Test) {
                             // The read reports success but delivers altered bytes, so only
                             // comparing the content can notice it.
                             static_cast<StagingFailureTest &>(Test).Disk().FailNext(
                                 sim::FileOperation::CorruptRead, u"efi\\boot\\bootx64.efi", EFI_SUCCESS);
                           },
                       .Expected = RECOVERY_FILE_READ_BACK_FAILED},
        StagingFailure{.Name = "ReadBackFails",
                       .Kind = SourceLocalDrive,
                       .Files = {Loader},
                       .Arrange =
                           [](StagingTest &Test) {
                             // A read-back that fails outright ends with the same code as one
                             // whose bytes differ.
                             static_cast<StagingFailureTest &>(Test).Disk().FailNext(
                                 sim::FileOperation::Read, u"efi\\boot\\bootx64.efi", EFI_DEVICE_ERROR);
                           },
                       .Expected = RECOVERY_FILE_READ_BACK_FAILED},
        StagingFailure{.Name = "NetworkFileLongerThanDeclaredButRightDigest",
                       .Kind = SourceNetwork,
                       .Files = {{.Path = "a.bin", .Bytes = "0123456789", .DeclaredSize = 4}},
                       .Expected = RECOVERY_FILE_READ_BACK_FAILED},
        StagingFailure{.Name = "FolderCannotBeMade",
                       .Kind = SourceLocalDrive,
                       .Files = {{.Path = "deep\\file.bin", .Bytes = "f"}},
                       .Arrange =
                           [](StagingTest &Test) {
                             auto &Disk = static_cast<StagingFailureTest &>(Test).Disk();
                             // Faults on one path are used up in order: the first open says the
                             // folder is missing, and the second, which should create it, is
                             // refused. No further folder follows in this path, so the refusal is
                             // the result.
                             Disk.FailNext(sim::FileOperation::Open, u"deep", EFI_NOT_FOUND);
                             Disk.FailNext(sim::FileOperation::Open, u"deep", EFI_WRITE_PROTECTED);
                           },
                       .Expected = EFI_WRITE_PROTECTED}),
    [](const ::testing::TestParamInfo<StagingFailure> &Info) { return std::string(Info.param.Name); });

TEST_F(StagingTest, AManifestWithoutALineFeedOrACandidateWithoutBuffersIsRefused) {
  ManifestCandidate Candidate{};
  std::string Text = "agent_version=3 and no line end";
  Candidate.SourceKind = SourceLocalDrive;
  // The candidate only points at the local string and array, which outlive the calls below.
  Candidate.Manifest = reinterpret_cast<UINT8 *>(Text.data());
  Candidate.ManifestSize = Text.size();
  UINT8 Signature[4] = {};
  Candidate.Signature = Signature;
  Candidate.SignatureSize = sizeof(Signature);
  EXPECT_EQ(StageCandidateFiles(RamDisk.Handle(), &Candidate, TriggerUser), EFI_INVALID_PARAMETER);
  Candidate.Signature = nullptr;
  EXPECT_EQ(StageCandidateFiles(RamDisk.Handle(), &Candidate, TriggerUser), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StageCandidateFiles(nullptr, &Candidate, TriggerUser), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StageCandidateFiles(RamDisk.Handle(), nullptr, TriggerUser), EFI_INVALID_PARAMETER);
  // The refusals come before anything is written, so the volume is still empty.
  EXPECT_TRUE(RamDisk.Walk().empty());
}

TEST_F(StagingTest, AHandleWithoutAVolumeIsNoRamDisk) {
  const std::vector<AgentFile> Files = {Loader};
  PublishAgent(SourceLocalDrive, 1, Files);
  EmbeddedAllowed = FALSE;
  NetworkAllowed = FALSE;
  ASSERT_EQ(GatherRecoveryManifests(ModeLocal), EFI_SUCCESS);
  EFI_HANDLE Bare = nullptr;
  // Installing a protocol on a null handle creates a new one. This handle is therefore valid but
  // carries no file system, which gives EFI_NOT_FOUND and not EFI_INVALID_PARAMETER.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(StageCandidateFiles(Bare, ManifestCandidates[0], TriggerUser), EFI_NOT_FOUND);
}

TEST_F(StagingTest, ALineThatIsNoRecordEndsTheListOnceOneWasStaged) {
  const std::vector<AgentFile> Files = {Loader};
  // The extra line is added before signing, so the signature covers it and the manifest still
  // passes the gathering. The files are put in place by hand because the manifest differs from the
  // one made for the list.
  std::string Manifest = ManifestFor(1, Files) + "this line is no record\r\n";
  const std::vector<UINT8> Signature = Key->Sign(Manifest);
  PutFile(SourceLocalDrive, "recovery.mft", Manifest);
  PutFile(SourceLocalDrive, "recovery.sig", std::string(Signature.begin(), Signature.end()));
  PutFile(SourceLocalDrive, Loader.Path, Loader.Bytes);
  EmbeddedAllowed = FALSE;
  ASSERT_EQ(GatherRecoveryManifests(ModeLocal), EFI_SUCCESS);
  // One record was staged before the odd line, so the list simply ends there. A manifest with no
  // record at all gives EFI_NOT_FOUND, as the NoRecord row shows.
  EXPECT_EQ(StageCandidateFiles(RamDisk.Handle(), ManifestCandidates[0], TriggerUser), EFI_SUCCESS);
  EXPECT_EQ(ReadRamDisk(u"efi\\boot\\bootx64.efi"), "loader");
}

TEST_F(StagingTest, PathsBesideTheProtectedFolderAreStaged) {
  // The name devfw2 begins like the protected devfw but is another folder, so comparing by prefix
  // instead of by whole components would wrongly refuse it.
  const std::vector<AgentFile> Files = {{.Path = "efi/kx/devfw2/a", .Bytes = "a"}, Loader};
  ASSERT_EQ(Stage(SourceLocalDrive, 1, Files), EFI_SUCCESS);
  EXPECT_EQ(ReadRamDisk(u"efi\\kx\\devfw2\\a"), "a");
}

TEST_F(StagingTest, FolderCreationWalksAnyDepthAndRefusesANameItCannotHold) {
  FileHandle Root = OpenVolumeRoot(RamDisk.Handle());
  ASSERT_TRUE(Root);
  std::u16string Deep;
  // Builds 400 nested folders, 800 characters before the file name, far deeper than the other
  // tests go.
  for (int Level = 0; Level < 400; Level++) {
    Deep += u"d\\";
  }
  Deep += u"file.bin";
  EXPECT_EQ(CreateParentDirectories(Deep.c_str(), Root.get()), EFI_SUCCESS);
  // Cutting nine characters removes the last separator and the eight of file.bin, which leaves the
  // deepest folder's path.
  EXPECT_TRUE(RamDisk.IsDirectory(Deep.substr(0, Deep.size() - 9)));
  // The limit applies to the folder's name: one character over DirectoryNameMax is refused, and
  // exactly DirectoryNameMax still fits.
  const std::u16string Long = std::u16string(DirectoryNameMax + 1, u'n') + u"\\file.bin";
  EXPECT_EQ(CreateParentDirectories(Long.c_str(), Root.get()), EFI_BAD_BUFFER_SIZE);
  const std::u16string Fits = std::u16string(DirectoryNameMax, u'n') + u"\\file.bin";
  EXPECT_EQ(CreateParentDirectories(Fits.c_str(), Root.get()), EFI_SUCCESS);
  EXPECT_EQ(CreateParentDirectories(nullptr, Root.get()), EFI_INVALID_PARAMETER);
  // The root is itself an open handle, so it has to be closed before the count can be zero.
  Root.reset();
  EXPECT_EQ(RamDisk.OpenHandleCount(), 0u);
}

TEST_F(StagingTest, AFolderThatCannotBeMadeIsTriedAgainWithTheNextComponent) {
  FileHandle Root = OpenVolumeRoot(RamDisk.Handle());
  ASSERT_TRUE(Root);
  // The folder really exists and only its two opens are made to fail. The walk goes on to x\y from
  // the root, which works because x is there, and the earlier refusal is forgotten. In the
  // FolderCannotBeMade row no longer name follows, so there the refusal stands.
  RamDisk.AddDirectory(u"x");
  RamDisk.SetFailedOpensLeaveAStaleHandle(true);
  RamDisk.FailNext(sim::FileOperation::Open, u"x", EFI_NOT_FOUND);
  RamDisk.FailNext(sim::FileOperation::Open, u"x", EFI_ACCESS_DENIED);
  EXPECT_EQ(CreateParentDirectories(u"x\\y\\file.bin", Root.get()), EFI_SUCCESS)
      << "the longer name x\\y is made below the same folder";
  EXPECT_TRUE(RamDisk.IsDirectory(u"x\\y"));
  Root.reset();
  EXPECT_EQ(RamDisk.OpenHandleCount(), 0u);
}

} // namespace
} // namespace acquire_test

namespace acquire_test {
namespace {

// Every allocation of a staging may fail: the staging then fails, and whenever it reports success
// every listed file is on the RAM disk as the manifest gives it.
TEST_F(StagingTest, NoAllocationFailureLeavesAPartialAgentCalledComplete) {
  const std::vector<AgentFile> Files = {
      Loader, {.Path = "a\\b.bin", .Bytes = "bee"}, {.Path = "c/d.bin", .Bytes = "dee"}};
  PublishAgent(SourceLocalDrive, 1, Files);
  EmbeddedAllowed = FALSE;
  ASSERT_EQ(GatherRecoveryManifests(ModeLocal), EFI_SUCCESS);
  // Each round fails a later allocation until the staging finishes without reaching it. If a
  // staging makes 40 allocations, round 41 sees only 40, must succeed and ends the loop.
  for (unsigned long Nth = 1;; Nth++) {
    // Files left from the round before would let an incomplete staging pass the checks, so each
    // round starts with an empty volume.
    for (const std::u16string &Top : RamDisk.List()) {
      ASSERT_TRUE(RamDisk.Remove(Top));
    }
    // The counter runs on across rounds, so the staging's own share is the difference.
    const unsigned long Before = Sim.Memory.AllocationCount();
    Sim.Memory.FailAllocation(Nth);
    const EFI_STATUS Status = StageCandidateFiles(RamDisk.Handle(), ManifestCandidates[0], TriggerUser);
    const unsigned long Made = Sim.Memory.AllocationCount() - Before;
    // Disarmed before the checks, so that a fault the staging did not reach cannot strike the
    // read-back or the next round's clean-up.
    Sim.Memory.FailAllocation(0);
    // Success despite a failed allocation is accepted, provided the three files are complete.
    if (!EFI_ERROR(Status)) {
      EXPECT_EQ(ReadRamDisk(u"efi\\boot\\bootx64.efi"), "loader") << "allocation " << Nth;
      EXPECT_EQ(ReadRamDisk(u"a\\b.bin"), "bee") << "allocation " << Nth;
      EXPECT_EQ(ReadRamDisk(u"c\\d.bin"), "dee") << "allocation " << Nth;
    }
    EXPECT_EQ(RamDisk.OpenHandleCount(), 0u) << "allocation " << Nth;
    if (Made < Nth) {
      EXPECT_EQ(Status, EFI_SUCCESS) << "with nothing failing";
      break;
    }
  }
}

} // namespace
} // namespace acquire_test
