// The pieces of a run that stand on their own: the text of a result, the failure screen, the
// information log, the embedded device's volume, the agent's configuration, the graphics mode
// and the secure-boot notice.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/host/BootDisplayServices.h"
#include "platform/host/DialogServices.h"
#include "platform/host/MemoryVolume.h"
#include "platform/host/VolumePolicyServices.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/acquire/ManifestCandidates.h"
#include "recovery/core/RecoveryResults.h"
#include "recovery/core/RecoveryRun.h"
#include "recovery/core/RecoveryState.h"
#include "recovery/core/RecoveryVariables.h"
#include "recovery/core/ServiceDoubles.h"
#include "recovery/ui/ProgressDisplay.h"
#include "recovery/ui/StringPackages.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace {

// The attributes a seeded variable gets when it should survive a reset and be visible both before
// and after boot services end. They come to 7; the secure-boot test below passes 6, the same set
// without the non-volatile bit.
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Common ground for the tests here: a simulator with the HII database, the main string package and
// the dialog services. Services is only a member and is not installed, so by default a test runs
// without the optional protocols and installs the ones its case needs.
class RunPartsTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // The database goes in first, because registering a string package needs somewhere to put it.
    // The assertions stop SetUp at the first step that fails.
    ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(RegisterMainPackageList(&MainStringPackage), EFI_SUCCESS);
    ASSERT_EQ(Dialogs.InstallAll(gBS), EFI_SUCCESS);
  }
  // The code under test keeps the file name, the candidates and the string package in globals,
  // which outlive the fixture. They are released before the base TearDown, while the simulator
  // that owns their pool memory is still in place.
  void TearDown() override {
    FreeAndClear(CurrentFileName);
    // The loop variable is a reference to the pointer, so clearing it empties the slot itself and
    // the next test starts with no candidates. Manifest and signature are freed before the record,
    // since their addresses are read from it.
    for (ManifestCandidate *&Candidate : ManifestCandidates) {
      if (Candidate != nullptr) {
        FreePool(Candidate->Manifest);
        FreePool(Candidate->Signature);
        FreePool(Candidate);
        Candidate = nullptr;
      }
    }
    // SetUp filled this through its address. Clearing it keeps a handle from this simulator out of
    // the next test.
    MainStringPackage = nullptr;
    SimulatorTest::TearDown();
  }
  // Takes over the text that DescribeResult returns: it is copied, checked to be pool memory of
  // this simulator and then freed. A null result fails the test through the expectation and is
  // treated as an empty string.
  std::u16string Describe(EFI_STATUS Result) {
    CHAR16 *Text = DescribeResult(Result);
    EXPECT_NE(Text, nullptr);
    std::u16string Copy = Text != nullptr ? std::u16string(Text) : u"";
    EXPECT_TRUE(Sim.Memory.Owns(Text));
    FreePool(Text);
    return Copy;
  }
  // Writes straight into the variable store, so a test can start from a log of any length or
  // content without going through the logging functions it checks.
  void PutInfoLog(std::vector<UINT8> Bytes) {
    Sim.Variables.Put(u"OsRecoveryInfoLog", OS_RECOVERY_INFO_LOG_VARIABLE_GUID, NV_BS_RT, std::move(Bytes));
  }
  // A missing variable and an empty one both come back as an empty vector. A test that must tell
  // them apart asks the store with Exists.
  std::vector<UINT8> InfoLog() {
    auto Stored = Sim.Variables.Get(u"OsRecoveryInfoLog", OS_RECOVERY_INFO_LOG_VARIABLE_GUID);
    return Stored ? Stored->Data : std::vector<UINT8>{};
  }

  sim::DialogServices Dialogs{Sim.Log};
  ServiceDoubles Services;
};

// ----- DescribeResult

struct DescribeCase {
  const char *Name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name when a case fails,
  // where it would otherwise dump the bytes of the struct.
  friend void PrintTo(const DescribeCase &Case, std::ostream *Out) { *Out << Case.Name; }
  EFI_STATUS Result;
  std::u16string Text;
};

class DescribeResultTest : public RunPartsTest, public ::testing::WithParamInterface<DescribeCase> {};

// The prefix is added here and not in the table, so each row holds only the part that depends on
// the status.
TEST_P(DescribeResultTest, EveryResultHasItsText) {
  EXPECT_EQ(Describe(GetParam().Result), u"Execution Status: " + GetParam().Text);
}

// Unknown statuses are shown in lower-case hex with at least eight digits: EFI_NOT_FOUND is the
// error bit plus 14 and prints as 800000000000000e, while the warning value 4 prints as 00000004.
// No download service is installed for these rows, so 0xC000000000010005 gets the internal-error
// text; the next test gives the same value a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Results, DescribeResultTest,
    ::testing::Values(
        DescribeCase{.Name = "Success", .Result = EFI_SUCCESS, .Text = u"Success"},
        DescribeCase{.Name = "Unsupported",
                     .Result = EFI_UNSUPPORTED,
                     .Text = u"It is only supported to execute a Network Bootstrap Application(NBP)"},
        DescribeCase{.Name = "Aborted", .Result = EFI_ABORTED, .Text = u"The operation was canceled by the user."},
        DescribeCase{.Name = "OtherEfiError", .Result = EFI_NOT_FOUND, .Text = u"KX Internal Error - 800000000000000e"},
        DescribeCase{.Name = "Warning", .Result = 4, .Text = u"KX Internal Error - 00000004"},
        DescribeCase{
            .Name = "CopyCode", .Result = RECOVERY_FILE_COPY_FAILED, .Text = u"There was an error copying a file."},
        DescribeCase{.Name = "NoSourceCode", .Result = RECOVERY_NO_SOURCE, .Text = u"No recovery source was found."},
        DescribeCase{
            .Name = "LaunchCode", .Result = RECOVERY_LOCAL_LAUNCH_FAILED, .Text = u"Local recovery failed to launch."},
        DescribeCase{.Name = "PassedThroughCode",
                     .Result = RECOVERY_DOWNLOAD_URL_MISSING,
                     .Text = u"Download URL is not configured"},
        DescribeCase{.Name = "UnlistedOwnCode",
                     .Result = RECOVERY_RESULT_BASE | 0x13,
                     .Text = u"Unknown Error - c300000000000013"},
        DescribeCase{.Name = "DownloadCodeWithoutService",
                     .Result = 0xC000000000010005ULL,
                     .Text = u"KX Internal Error - c000000000010005"},
        DescribeCase{.Name = "NeitherOwnNorDownload",
                     .Result = 0xC000000000000005ULL,
                     .Text = u"KX Internal Error - c000000000000005"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The service is given a text for one status only. The neighbouring value, one higher, must fall
// back to the internal-error text even though the service is present.
TEST_F(RunPartsTest, TheDownloadServiceDescribesItsOwnStatuses) {
  const RecoveryDownloadStatusText Texts[] = {{0xC000000000010005ULL, u"Proxy refused"}};
  RecoveryDownloadScript Script{};
  Script.Texts = Texts;
  Script.TextCount = 1;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(InstallRecoveryDownloadStandIn(gBS, &Script, &Handle), EFI_SUCCESS);

  EXPECT_EQ(Describe(0xC000000000010005ULL), u"Execution Status: Proxy refused");
  EXPECT_EQ(Describe(0xC000000000010006ULL), u"Execution Status: KX Internal Error - c000000000010006");
}

// The prefix takes 18 characters, so 618 would be needed. The result keeps 255, which leaves room
// for 237 of the 600 x's and fits a buffer of 256 with its terminator.
TEST_F(RunPartsTest, AnOverlongServiceTextIsCutToTheBuffer) {
  const std::u16string Long(600, u'x');
  const RecoveryDownloadStatusText Texts[] = {{0xC000000000010005ULL, Long.c_str()}};
  RecoveryDownloadScript Script{};
  Script.Texts = Texts;
  Script.TextCount = 1;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(InstallRecoveryDownloadStandIn(gBS, &Script, &Handle), EFI_SUCCESS);

  const std::u16string Text = Describe(0xC000000000010005ULL);
  EXPECT_EQ(Text.size(), 255u);
  EXPECT_EQ(Text.substr(0, 18), u"Execution Status: ");
}

// ----- ShowRunFailure

struct ScreenCase {
  const char *Name;
  friend void PrintTo(const ScreenCase &Case, std::ostream *Out) { *Out << Case.Name; }
  EFI_STATUS Result;
  // Whether the screen must name the current file. False is checked as strictly as true: the line
  // must then be absent.
  bool FileLine;
};

class RunFailureScreenTest : public RunPartsTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(RunFailureScreenTest, FileResultsNameTheFile) {
  // The name is set for every row, so when the line is missing the cause is the result and not the
  // lack of a name.
  ASSERT_EQ(SetCurrentFileName(u"agent\\payload.bin"), EFI_SUCCESS);

  ShowRunFailure(GetParam().Result, TriggerUser);

  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  const std::vector<std::u16string> Lines = Dialogs.Screens()[0].LineTexts();
  const bool Named = std::find(Lines.begin(), Lines.end(), u"File: agent\\payload.bin") != Lines.end();
  EXPECT_EQ(Named, GetParam().FileLine);
  EXPECT_EQ(Dialogs.Screens()[0].Options.size(), 1u) << "Ok alone";
  EXPECT_TRUE(Dialogs.Notifications().empty()) << "the failure screen sends no notifications";
}

INSTANTIATE_TEST_SUITE_P(
    Results, RunFailureScreenTest,
    ::testing::Values(ScreenCase{.Name = "HashBad", .Result = RECOVERY_FILE_HASH_BAD, .FileLine = true},
                      ScreenCase{.Name = "CopyFailed", .Result = RECOVERY_FILE_COPY_FAILED, .FileLine = true},
                      ScreenCase{.Name = "NoManifest", .Result = RECOVERY_NO_VALID_MANIFEST, .FileLine = false},
                      ScreenCase{.Name = "Internal", .Result = EFI_DEVICE_ERROR, .FileLine = false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ----- the information log

TEST_F(RunPartsTest, AMissingLogIsNeverCreated) {
  EXPECT_EQ(LogCandidates(), EFI_NOT_FOUND);
  EXPECT_EQ(LogFailureStage(2), EFI_NOT_FOUND);
  LogEmbeddedUpdated();
  // Asked through Exists, because InfoLog() would give an empty vector for a missing variable as
  // well. This is also the only check on LogEmbeddedUpdated, whose call above yields no status to
  // compare.
  EXPECT_FALSE(Sim.Variables.Exists(u"OsRecoveryInfoLog", OS_RECOVERY_INFO_LOG_VARIABLE_GUID));
}

// Twenty bytes end before the stage field at byte 44 and inside the candidate table, which takes
// 25 bytes. The 0x11 filling would reveal a partial write.
TEST_F(RunPartsTest, ALogTooShortForItsFieldsIsLeftAsItIs) {
  PutInfoLog(std::vector<UINT8>(20, 0x11));
  EXPECT_EQ(LogFailureStage(2), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(LogCandidates(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(InfoLog(), std::vector<UINT8>(20, 0x11));
}

// The log starts with a count byte, followed by four entries of six bytes, 25 bytes in all. An
// entry is the version in two bytes, low byte first, then the number of its source padded with
// zeros. Version 3 from the local drive is thus 3, 0, 3, 0, 0, 0, and version 2 from the embedded
// device is 2, 0, 1, 0, 0, 0.
TEST_F(RunPartsTest, FourCandidatesAreLoggedWithTheRestKept) {
  std::vector<UINT8> Log(64, 0x33);
  PutInfoLog(Log);
  const RecoverySourceKind Kinds[] = {SourceNetwork, SourceEmbeddedDevice, SourceLocalDrive, SourceNetwork};
  // Versions are added in rising order, so the newest-first order expected in the log cannot come
  // from copying the order of insertion.
  for (UINT16 Version = 1; Version <= 4; Version++) {
    const std::string Manifest = "agent_version=" + std::to_string(Version) + "\r\n";
    // Both buffers come from the pool because TearDown releases each candidate's Manifest and
    // Signature with FreePool; the test does not free them itself.
    auto *Bytes = static_cast<UINT8 *>(AllocateCopyPool(Manifest.size(), Manifest.data()));
    auto *Signature = static_cast<UINT8 *>(AllocateZeroPool(256));
    ASSERT_EQ(AddManifestCandidate(Bytes, Manifest.size(), Kinds[Version - 1], Signature, 256), EFI_SUCCESS);
  }

  EXPECT_EQ(LogCandidates(), EFI_SUCCESS);
  EXPECT_EQ(LogFailureStage(5), EFI_SUCCESS);

  // Starting from a copy of the seeded log makes the comparison cover the whole variable: a byte
  // not listed below must still be 0x33, byte 40 included, and the length must stay 64.
  std::vector<UINT8> Expected = Log;
  const std::vector<UINT8> Entries = {4, 4, 0, 0, 0, 0, 0, 3, 0, 3, 0, 0, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  std::copy(Entries.begin(), Entries.end(), Expected.begin());
  // The stage fills four bytes, low byte first, so 5 also has to clear the three 0x33 bytes after
  // it.
  Expected[44] = 5;
  Expected[45] = Expected[46] = Expected[47] = 0;
  EXPECT_EQ(InfoLog(), Expected) << "newest first; bytes 25-39, 41-43 and 48 on untouched";
}

// A null buffer and a zero length are each refused on their own. No log is stored here, so the
// refusal does not depend on one.
TEST_F(RunPartsTest, WriteInfoLogRefusesNothingToWrite) {
  const UINT8 Byte = 1;
  EXPECT_EQ(WriteInfoLog(nullptr, 48), EFI_NOT_STARTED);
  EXPECT_EQ(WriteInfoLog(&Byte, 0), EFI_NOT_STARTED);
}

// ----- LocateEmbeddedDevice and UpdateEmbeddedDevice

class EmbeddedVolumeTest : public RunPartsTest {
protected:
  // Installs one more simulated volume under the given device path and returns its handle. The
  // exclusion marker goes on that same handle, so it can only follow the installation.
  EFI_HANDLE AddVolume(const bootpath::PathBytes &Path, bool Excluded = false) {
    Volumes.push_back(std::make_unique<sim::MemoryVolume>());
    Paths.push_back(Path.Bytes());
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Volumes.back()->Install(gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data())),
        EFI_SUCCESS);
    if (Excluded) {
      EXPECT_EQ(sim::InstallExcludedVolumeMarker(gBS, Handle), EFI_SUCCESS);
    }
    return Handle;
  }
  // Volumes are held by pointer so that their addresses stay put when the vector grows. Paths may
  // grow too: moving an inner vector keeps its heap buffer, so the path pointer passed to Install
  // stays valid for the life of the fixture.
  std::vector<std::unique_ptr<sim::MemoryVolume>> Volumes;
  std::vector<std::vector<UINT8>> Paths;
};

// The service names device 0x1E, function 4. The first volume has that node only in second place,
// behind 0x1C, and the second matches but carries the exclusion marker. Both are added before the
// wanted one, so a search that skipped either rule could stop too early.
TEST_F(EmbeddedVolumeTest, TheFirstPciNodeMustNameTheDevice) {
  ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  Services.Location[1] = 0x1E;
  Services.Location[2] = 4;
  AddVolume(bootpath::PathBytes().Pci(0x1C, 0).Pci(0x1E, 4).Sata(0)); // the device only behind a bridge
  EFI_HANDLE Excluded = AddVolume(bootpath::PathBytes().Pci(0x1E, 4).Usb(1), true);
  EFI_HANDLE Wanted = AddVolume(bootpath::PathBytes().Pci(0x1E, 4).Usb(2));

  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(LocateEmbeddedDevice(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Wanted);
  EXPECT_NE(Found, Excluded);
  EXPECT_EQ(LocateEmbeddedDevice(nullptr), EFI_INVALID_PARAMETER);
}

// The first volume shares the PCI node but differs at the USB port, 4 instead of 3. The wanted
// path continues with one more USB node after the reference, so a comparison for equal paths would
// miss it.
TEST_F(EmbeddedVolumeTest, AReferencePathIsMatchedAsAPrefix) {
  ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PATH_PROTOCOL_GUID), EFI_SUCCESS);
  Services.ReferencePath = bootpath::PathBytes().Pci(0x14, 0).Usb(3).Bytes();
  AddVolume(bootpath::PathBytes().Pci(0x14, 0).Usb(4));
  EFI_HANDLE Wanted = AddVolume(bootpath::PathBytes().Pci(0x14, 0).Usb(3).Usb(1));

  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(LocateEmbeddedDevice(&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Wanted);
}

// The volume sits at the same device and function as in the first test, but no service says where
// to look, so it must not be guessed and the output handle stays null.
TEST_F(EmbeddedVolumeTest, WithoutEitherServiceTheLocateFails) {
  AddVolume(bootpath::PathBytes().Pci(0x1E, 4));
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(LocateEmbeddedDevice(&Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
}

TEST_F(EmbeddedVolumeTest, AFailedUpdateIsStageThree) {
  std::vector<UINT8> Log(48, 0);
  PutInfoLog(Log);
  EFI_HANDLE RamDisk = AddVolume(bootpath::PathBytes().Pci(0x10, 0));
  EXPECT_EQ(UpdateEmbeddedDevice(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InfoLog(), Log) << "a missing handle logs nothing";

  EXPECT_EQ(UpdateEmbeddedDevice(RamDisk), EFI_NOT_FOUND); // no embedded-device service

  // Byte 44 holds the stage, and byte 40 must stay zero after an update that failed.
  EXPECT_EQ(InfoLog()[44], 3);
  EXPECT_EQ(InfoLog()[40], 0);
}

// ----- PublishAgentConfiguration

class AgentConfigurationTest : public RunPartsTest {
protected:
  // The flags have their value in the upper 32 bits and zeros below, so a variable built from the
  // wrong half would show up as zeros. The key is one repeated byte, which makes it easy to
  // recognise in the published signature.
  void SetUp() override {
    RunPartsTest::SetUp();
    EFI_HANDLE Handle = nullptr;
    Script.TriggerFlags = 0xAABBCCDD00000000ULL;
    Script.ConfigFlags = 0x1122334400000000ULL;
    ASSERT_EQ(InstallRecoverySettingsStandIn(gBS, &Script, &Handle), EFI_SUCCESS);
    std::fill(std::begin(Settings.Key), std::end(Settings.Key), UINT8{0x42});
  }
  // Lists the agent configuration variables in the order they were written, taken from the
  // simulator's timeline. The GUID filter drops writes to others, such as the information log. The
  // name is the part of the entry before the first space.
  std::vector<std::string> Written() const {
    std::vector<std::string> Names;
    for (const sim::TimelineEntry &Entry : Sim.Log.OfKind("SetVariable")) {
      if (Entry.Detail.find(sim::GuidText(AGENT_CONFIGURATION_VARIABLE_GUID)) != std::string::npos) {
        Names.push_back(Entry.Detail.substr(0, Entry.Detail.find(' ')));
      }
    }
    return Names;
  }
  RecoverySettingsScript Script{};
  RecoverySettings Settings{};
};

// An empty user name and a null password are treated alike. OsRecoveryNeeded is not stored, so the
// managed value is 0 and no trigger flags appear. Comparing the whole list also fixes the order of
// the writes.
TEST_F(AgentConfigurationTest, EmptyTextsAreLeftOutAndTheTriggerFlagsOnlyWhenAsked) {
  CHAR8 Url[] = "http://example.test/os.wim";
  CHAR8 Empty[] = "";
  Settings.Url = Url;
  Settings.UserName = Empty;
  Settings.Password = nullptr;

  EXPECT_EQ(PublishAgentConfiguration(TriggerUser, &Settings), EFI_SUCCESS);

  EXPECT_EQ(Written(), (std::vector<std::string>{"OsRecoveryOSImageSrc", "OsRecoveryImageSign", "OsRecoveryManaged",
                                                 "OsRecoveryConfigFlags"}));
  EXPECT_EQ(Sim.Variables.Get(u"OsRecoveryManaged", AGENT_CONFIGURATION_VARIABLE_GUID)->Data, std::vector<UINT8>{0});
  // The upper half of 0x1122334400000000 is 0x11223344, stored low byte first.
  EXPECT_EQ(Sim.Variables.Get(u"OsRecoveryConfigFlags", AGENT_CONFIGURATION_VARIABLE_GUID)->Data,
            (std::vector<UINT8>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Sim.Variables.Get(u"OsRecoveryImageSign", AGENT_CONFIGURATION_VARIABLE_GUID)->Data,
            std::vector<UINT8>(256, 0x42));
}

// The trigger is TriggerUser as before, so the managed value 2 comes from the stored
// OsRecoveryNeeded. The failing flags call does not stop the publishing: the variable is still
// written, with four zero bytes in place of the scripted 0xAABBCCDD.
TEST_F(AgentConfigurationTest, AManagedRecoveryGetsTheTriggerFlagsAndFailedCallsGiveZero) {
  Sim.Variables.Put(u"OsRecoveryNeeded", OS_RECOVERY_VARIABLE_GUID, NV_BS_RT, {2});
  Script.TriggerFlagsStatus = EFI_DEVICE_ERROR;

  EXPECT_EQ(PublishAgentConfiguration(TriggerUser, &Settings), EFI_SUCCESS);

  EXPECT_EQ(Sim.Variables.Get(u"OsRecoveryManaged", AGENT_CONFIGURATION_VARIABLE_GUID)->Data, std::vector<UINT8>{2});
  EXPECT_EQ(Sim.Variables.Get(u"OsRecoveryTriggerFlags", AGENT_CONFIGURATION_VARIABLE_GUID)->Data,
            (std::vector<UINT8>{0, 0, 0, 0}));
}

// The URL is null here, so the user name is the first variable attempted. An empty list afterwards
// shows that the signature, managed and configuration-flag writes did not follow, and that a
// refused write is not counted by Written().
TEST_F(AgentConfigurationTest, TheFirstFailingWriteStopsAndIsStageFour) {
  PutInfoLog(std::vector<UINT8>(48, 0));
  CHAR8 User[] = "operator";
  Settings.UserName = User;
  Sim.Variables.FailSetVariable(u"OsRecoveryUsername", EFI_WRITE_PROTECTED);

  EXPECT_EQ(PublishAgentConfiguration(TriggerApplication, &Settings), EFI_WRITE_PROTECTED);

  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(InfoLog()[44], 4);
}

// ----- SelectLargestGraphicsMode

struct GraphicsCase {
  const char *Name;
  friend void PrintTo(const GraphicsCase &Case, std::ostream *Out) { *Out << Case.Name; }
  std::vector<sim::GraphicsMode> Modes;
  // The mode numbers set, in order. Comparing the whole list also catches a second mode switch,
  // and an empty list means no mode may be set.
  std::vector<UINT32> Set;
};

class GraphicsModeTest : public RunPartsTest, public ::testing::WithParamInterface<GraphicsCase> {};

TEST_P(GraphicsModeTest, TheWidestThenTallestThenLowestModeIsSet) {
  sim::GraphicsOutputModel Output(GetParam().Modes);
  ASSERT_EQ(Output.Install(gBS, gST->ConsoleOutHandle), EFI_SUCCESS);
  SelectLargestGraphicsMode();
  EXPECT_EQ(Output.ModesSet(), GetParam().Set);
}

// Position and size are kept apart: 1920x1080 wins from the middle of its list. Of two identical
// 1024x768 modes, 1 and 2, the lower number stays, so an equal mode must not replace the current
// best. The third value marks a mode whose query fails; 2560x1440 is then passed over and mode 2
// is set.
INSTANTIATE_TEST_SUITE_P(
    Modes, GraphicsModeTest,
    ::testing::Values(
        GraphicsCase{.Name = "Widest", .Modes = {{800, 600}, {1920, 1080}, {1280, 1024}}, .Set = {1}},
        GraphicsCase{.Name = "TallerOfEqualWidth", .Modes = {{1280, 720}, {1280, 1024}, {1024, 768}}, .Set = {1}},
        GraphicsCase{.Name = "LowestOfIdentical", .Modes = {{640, 480}, {1024, 768}, {1024, 768}}, .Set = {1}},
        GraphicsCase{.Name = "UnqueryableSkipped", .Modes = {{640, 480}, {2560, 1440, true}, {1024, 768}}, .Set = {2}},
        GraphicsCase{.Name = "NoModes", .Modes = {}, .Set = {}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// There is nothing to compare; the test passes when the call returns without a graphics protocol
// to work on.
TEST_F(RunPartsTest, WithoutGraphicsOutputNothingHappens) { SelectLargestGraphicsMode(); }

// ----- ShowBootImageRejected

struct RejectedCase {
  const char *Name;
  friend void PrintTo(const RejectedCase &Case, std::ostream *Out) { *Out << Case.Name; }
  // No value means the variable is not stored at all, which is a different case from a stored 0.
  std::optional<std::vector<UINT8>> SecureBoot;
  bool Vetoed;
  bool Shown;
};

class BootImageRejectedTest : public RunPartsTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(BootImageRejectedTest, OnlyWithSecureBootOnTheNoticeWaitsForEnter) {
  const RejectedCase &Case = GetParam();
  if (Case.SecureBoot) {
    Sim.Variables.Put(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, *Case.SecureBoot);
  }
  Services.Vetoed = Case.Vetoed ? TRUE : FALSE;
  // The policy service is installed for every row, so the rows without a veto run with a service
  // that answers no, not with a missing one.
  ASSERT_EQ(Services.Install(POLICY_SWITCH_PROTOCOL_GUID), EFI_SUCCESS);

  ShowBootImageRejected();

  ASSERT_EQ(Dialogs.Screens().size(), Case.Shown ? 1u : 0u);
  // Checked before the early return, so it holds for the silent rows as well as for the one that
  // shows the notice.
  EXPECT_FALSE(HiiFindPackageList(&SECURE_BOOT_PACKAGE_LIST_GUID)) << "the package goes again";
  if (!Case.Shown) {
    return;
  }
  const sim::DialogScreen &Screen = Dialogs.Screens()[0];
  EXPECT_EQ(Screen.Member, "ShowKeyMessage");
  EXPECT_EQ(Screen.Title, std::optional<std::u16string>(u"Secure boot"));
  EXPECT_EQ(Screen.LineTexts(), (std::vector<std::u16string>{u"Selected boot image did not authenticate.",
                                                             u"Please press enter to attempt boot to next device."}));
  // Enter is the only key accepted: a carriage return with scan code 0, as it is a character and
  // not a function key.
  ASSERT_EQ(Screen.AcceptedKeys.size(), 1u);
  EXPECT_EQ(Screen.AcceptedKeys[0].ScanCode, 0);
  EXPECT_EQ(Screen.AcceptedKeys[0].UnicodeChar, 0x0D);
  // Unlike the failure screen, this notice is announced before it opens and again after it closes,
  // in that order.
  ASSERT_EQ(Dialogs.Notifications().size(), 2u);
  EXPECT_EQ(Dialogs.Notifications()[0].Member, "BeforeDialog");
  EXPECT_EQ(Dialogs.Notifications()[1].Member, "AfterDialog");
}

// The vetoed row differs from the first only in the veto, so it shows that the policy wins even
// with secure boot on.
INSTANTIATE_TEST_SUITE_P(
    Settings, BootImageRejectedTest,
    ::testing::Values(
        RejectedCase{.Name = "SecureBootOn", .SecureBoot = std::vector<UINT8>{1}, .Vetoed = false, .Shown = true},
        RejectedCase{.Name = "SecureBootOff", .SecureBoot = std::vector<UINT8>{0}, .Vetoed = false, .Shown = false},
        RejectedCase{.Name = "NoSecureBootVariable", .SecureBoot = std::nullopt, .Vetoed = false, .Shown = false},
        RejectedCase{.Name = "Vetoed", .SecureBoot = std::vector<UINT8>{1}, .Vetoed = true, .Shown = false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
