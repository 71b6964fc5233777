// The boot of one load option as the recovery boots its agent: Boot#### and BootCurrent, the
// ReadyToBoot signal and the status codes, the load options the image gets, the watchdog around
// it, what is put back when it returns, and the memory-type bins and USB controllers it touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "BootImageFixture.h"
#include "BootOptionBytes.h"
#include "platform/host/BootDisplayServices.h"
#include "platform/host/BlockDevice.h"
#include "platform/host/MemoryVolume.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"
#include "platform/pi/MemoryTypeInformation.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/boot/RecoveryBootInternal.h"
#include "support/BootFakes.h"
#include "support/SimulatorTest.h"

namespace {

using namespace boot_bytes;

// What the started image saw, filled by its entry point.
struct AgentView {
  // A count, not a flag, so that an image started twice would show.
  int Starts = 0;
  std::vector<UINT8> LoadOptions;
  bool ParentCleared = false;
  // Stays empty when the variable could not be read, which keeps a missing BootCurrent apart from
  // option number 0.
  std::optional<UINT16> BootCurrent;
  bool WatchdogArmed = false;
  // What the entry point returns. A test that wants a failing image sets this before it boots,
  // after SetUp has put it back to success.
  EFI_STATUS Answer = EFI_SUCCESS;
};
// The entry point is a plain function without a context argument, so its findings have to go
// through a global.
AgentView gAgent;

// Runs while the boot is in progress and records what will be gone afterwards: BootCurrent is
// deleted and the watchdog disarmed once the image returns, so a test could not look at them
// later.
EFI_STATUS EFIAPI AgentEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *System) {
  gAgent.Starts++;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (System->BootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<VOID **>(&Loaded)) == EFI_SUCCESS) {
    const auto *Options = static_cast<const UINT8 *>(Loaded->LoadOptions);
    // The bytes are copied because the test compares them after the image has returned. Without
    // load options the pointer is null, and the length is then taken as 0, which gives an empty
    // vector.
    gAgent.LoadOptions.assign(Options, Options + (Options != nullptr ? Loaded->LoadOptionsSize : 0));
    gAgent.ParentCleared = Loaded->ParentHandle == nullptr;
  }
  UINT16 Current = 0;
  // The size goes in as the room available. A BootCurrent longer than two bytes would fail the
  // read and leave the field empty.
  UINTN Size = sizeof(Current);
  if (System->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &EFI_GLOBAL_VARIABLE, nullptr, &Size,
                                           &Current) == EFI_SUCCESS) {
    gAgent.BootCurrent = Current;
  }
  // Boot services can set the watchdog but offer no way to read it, so the simulator is asked
  // directly.
  gAgent.WatchdogArmed = sim::Simulator::Current().Boot().Events.WatchdogDeadline().has_value();
  return gAgent.Answer;
}

// The same bytes go into the registered image and into the file on the volume. That match is what
// leads from the loaded file to AgentEntry, so both must come from here.
std::vector<UINT8> AgentBytes() {
  std::vector<UINT8> Bytes = bootimage::PeImage();
  Bytes.back() = 0xA6; // tells the agent apart from any other image a test registers
  return Bytes;
}

// The first and last bytes are not zero, so a copy that is too short or shifted cannot pass for
// the whole 32 bytes.
const UINT8 kRequestData[32] = {0x5A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};

int gRejections = 0;
VOID RecordRejection() { gRejections++; }

class BootSequenceTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // The globals outlive a test, so each one starts by clearing what the one before left.
    gAgent = AgentView{};
    gRejections = 0;
    ASSERT_EQ(Sim.Pcds.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sim.StatusCodes.Install(gBS), EFI_SUCCESS);
    for (UINTN Token : {PCD_MEMORY_TYPE_INFO_UPDATE, PCD_USB_HOST_CONTROLLERS_CONNECTED, PCD_USB_CONNECT_MODE_CHECK,
                        PCD_ENCRYPTED_BOOT_VALUE_ENABLED}) {
      // All four switches start off, so an ordinary boot leaves the memory bins, the USB
      // controllers and the platform value alone. A test that needs one of them defines it again
      // as true.
      Sim.Pcds.DefineBool(nullptr, Token, false);
    }
    // The boot policy refuses an option unless all three maker's variables can be read. Empty
    // lists with both kinds enabled let the agent through without a listed entry.
    PutKx(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({}, {}, 1));
    PutKx(Sim, KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({}, {}, 1));
    PutKx(Sim, KX_BOOT_OPTIONS_VARIABLE_NAME, KxBootOptionsBytes(0, 0));
    sim::ImageDefinition Agent;
    Agent.Name = u"agent.efi";
    Agent.Entry = AgentEntry;
    Agent.Subsystem = sim::EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
    Agent.Bytes = AgentBytes();
    // Gives the simulator an entry point to call for these bytes. The file added next carries the
    // same bytes but no behaviour of its own.
    Sim.RegisterImage(std::move(Agent));
    Volume.AddFile(u"\\efi\\boot\\bootx64.efi", AgentBytes());
    const Bytes DevicePath = Path({PciNode(0, 0x1F), SataNode()});
    ASSERT_EQ(Volume.Install(gBS, &VolumeHandle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data())),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // Members are destroyed after TearDown has finished, so the record has to go here, before the
    // base class takes its own state down.
    Option.reset();
    SimulatorTest::TearDown();
  }

  // The agent's record as the recovery run builds it, with optional data when given.
  LoadOption &AgentOption(const std::vector<UINT8> &OptionalData = {}) {
    // Replaces any record made earlier in the test. A reference from a previous call must not be
    // used after this.
    Option.emplace();
    EFI_DEVICE_PATH_PROTOCOL *FilePath = FileDevicePath(VolumeHandle, u"\\efi\\boot\\bootx64.efi");
    // The function returns a reference, and the ASSERT macros only work in functions returning
    // void, so failures are noted here without stopping.
    EXPECT_NE(FilePath, nullptr);
    EXPECT_EQ(InitLoadOption(&Option->Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1,
                             u"\\efi\\boot\\bootx64.efi", FilePath,
                             OptionalData.empty() ? nullptr : OptionalData.data(),
                             static_cast<UINT32>(OptionalData.size()), nullptr),
              EFI_SUCCESS);
    // The path is released as soon as the record is built, so the record must not go on pointing
    // at this buffer.
    FreePool(FilePath);
    return Option->Option;
  }

  // Returns the reported values in the order they were sent. On the way it checks that each report
  // carries instance 0 and the boot code's caller id, so tests comparing the list get that check
  // as well.
  std::vector<UINT32> ReportedCodes() const {
    std::vector<UINT32> Codes;
    for (const sim::StatusCodeRecord &Report : Sim.StatusCodes.Reports()) {
      EXPECT_EQ(Report.Instance, 0u);
      EXPECT_EQ(std::memcmp(&Report.CallerId, &BOOT_STATUS_CODE_CALLER_ID, sizeof(EFI_GUID)), 0);
      Codes.push_back(Report.Value);
    }
    return Codes;
  }

  // The platform-mode callback is left out by default. The test for the encrypted disk sets it,
  // and the rejection callback counts calls in gRejections.
  BootSequenceContext Context{kRequestData, nullptr, RecordRejection};
  sim::MemoryVolume Volume;
  EFI_HANDLE VolumeHandle = nullptr;
  std::optional<ScopedLoadOption> Option;
};

// Boot0000 and Boot0001 are taken, so the lowest free number is 2. The test follows the whole
// boot: the number is stored and put into BootCurrent, the image runs under the watchdog, and
// afterwards BootCurrent and the timer are gone while Boot0002 stays.
TEST_F(BootSequenceTest, TheAgentGetsTheLowestFreeNumberAsBootCurrentUnderTheWatchdog) {
  const Bytes Other = LoadOptionBytes(1, u"disk", DiskFilePath());
  PutBootOption(Sim, 0, Other);
  PutBootOption(Sim, 1, Other);
  PutBootOrder(Sim, {0, 1});
  LoadOption &Agent = AgentOption();

  LaunchBootOption(&Agent, Context);

  EXPECT_EQ(Agent.Status, EFI_SUCCESS);
  EXPECT_EQ(Agent.OptionNumber, LOAD_OPTION_NUMBER_UNASSIGNED) << "the record keeps its unassigned number";
  ASSERT_EQ(gAgent.Starts, 1);
  EXPECT_EQ(gAgent.BootCurrent, std::optional<UINT16>(2));
  EXPECT_TRUE(Sim.Variables.Exists(u"Boot0002", EFI_GLOBAL_VARIABLE));
  EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{0, 1})) << "BootOrder is left as it is";
  EXPECT_TRUE(gAgent.WatchdogArmed);
  EXPECT_TRUE(gAgent.ParentCleared);
  EXPECT_TRUE(gAgent.LoadOptions.empty());
  EXPECT_FALSE(Sim.Variables.Exists(u"BootCurrent", EFI_GLOBAL_VARIABLE)) << "deleted once the agent returned";
  EXPECT_FALSE(Sim.Boot().Events.WatchdogDeadline().has_value());
  // The order matters here: ReadyToBoot is reported before the load, and the load before the
  // start.
  EXPECT_EQ(ReportedCodes(),
            (std::vector<UINT32>{BOOT_CODE_READY_TO_BOOT, BOOT_CODE_IMAGE_LOAD, BOOT_CODE_IMAGE_START}));
  const long Armed = Sim.Log.Find("Watchdog", "armed for 300 s, code 0x0");
  ASSERT_GE(Armed, 0);
  // The search begins at the arming entry, so a disarm logged before it cannot be taken for the
  // one that follows the image.
  EXPECT_GT(Sim.Log.Find("Watchdog", "disarmed", Armed), Armed);
  EXPECT_GE(Sim.Log.Find("SignalGroup", sim::GuidText(EFI_EVENT_GROUP_READY_TO_BOOT)), 0);
}

TEST_F(BootSequenceTest, AnOptionAlreadyStoredKeepsItsNumber) {
  LoadOption &Agent = AgentOption();
  // The number is needed only to store the record as Boot0007. It is then cleared again, so the
  // boot has to recognise the stored copy by its content.
  Agent.OptionNumber = 7;
  ASSERT_EQ(WriteBootOptionVariable(&Agent), EFI_SUCCESS);
  Agent.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  PutBootOrder(Sim, {7});

  BootLoadOption(&Agent, Context);

  EXPECT_EQ(gAgent.BootCurrent, std::optional<UINT16>(7));
  // Number 0 is free and would be used for a new variable, so its absence shows that the stored
  // option was found and not written a second time.
  EXPECT_FALSE(Sim.Variables.Exists(u"Boot0000", EFI_GLOBAL_VARIABLE));
}

TEST_F(BootSequenceTest, WithoutTheMakersUefiListNothingIsWrittenOrStarted) {
  // Deleting one of the three variables leaves the configuration incomplete. The policy check then
  // refuses the option before a number is stored, before BootCurrent is written and before any
  // status code is sent.
  static_cast<void>(
      Sim.Variables.SetVariable(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID, NV_BS_RT, 0, nullptr));
  LoadOption &Agent = AgentOption();

  BootLoadOption(&Agent, Context);

  EXPECT_EQ(Agent.Status, EFI_UNSUPPORTED);
  EXPECT_EQ(gAgent.Starts, 0);
  EXPECT_FALSE(Sim.Variables.Exists(u"Boot0000", EFI_GLOBAL_VARIABLE));
  EXPECT_FALSE(Sim.Variables.Exists(u"BootCurrent", EFI_GLOBAL_VARIABLE));
  EXPECT_TRUE(ReportedCodes().empty());
}

TEST_F(BootSequenceTest, ABootNextChoiceDeletesBootNext) {
  // The variable holds 3, while the agent gets number 0. It is deleted all the same, because the
  // record's BootNext flag decides and not a comparison of the numbers.
  Sim.Variables.Put(u"BootNext", EFI_GLOBAL_VARIABLE, NV_BS_RT, {3, 0});
  LoadOption &Agent = AgentOption();
  Agent.BootNext = TRUE;

  BootLoadOption(&Agent, Context);

  EXPECT_FALSE(Sim.Variables.Exists(u"BootNext", EFI_GLOBAL_VARIABLE));
  EXPECT_EQ(gAgent.Starts, 1);
}

// BootCurrent is information for the image, not a condition for starting it. A failed write is
// therefore reported and the boot continues.
TEST_F(BootSequenceTest, AFailedBootCurrentWriteIsReportedAndTheBootGoesOn) {
  Sim.Variables.FailSetVariable(u"BootCurrent", EFI_WRITE_PROTECTED, &EFI_GLOBAL_VARIABLE);
  LoadOption &Agent = AgentOption();

  BootLoadOption(&Agent, Context);

  EXPECT_EQ(gAgent.Starts, 1);
  EXPECT_EQ(Agent.Status, EFI_SUCCESS);
  const std::vector<UINT32> Codes = ReportedCodes();
  // The checks below take the first report by index, so an empty list has to stop the test here.
  ASSERT_FALSE(Codes.empty());
  // The error comes first because BootCurrent is written before ReadyToBoot is signalled.
  EXPECT_EQ(Codes[0], BOOT_CODE_VARIABLE_ERROR);
  const sim::StatusCodeRecord &Report = Sim.StatusCodes.Reports()[0];
  EXPECT_EQ(Report.Type, EFI_ERROR_CODE | EFI_ERROR_MINOR);
  // Header, the variable's GUID, attributes, sizes and status, then "BootCurrent" and the 2 bytes.
  ASSERT_EQ(Report.Data.size(), 64u + sizeof(u"BootCurrent") + 2);
  EXPECT_EQ(Report.Data[64], 'B');
  EXPECT_EQ(Report.Data[64 + sizeof(u"BootCurrent")], 0x00); // number 0, low byte
}

TEST_F(BootSequenceTest, AnImageThatFailsIsReportedAndEverythingIsPutBack) {
  gAgent.Answer = EFI_DEVICE_ERROR;
  LoadOption &Agent = AgentOption();

  BootLoadOption(&Agent, Context);

  // The image's own return value ends up in the record, where the caller of the boot reads it.
  EXPECT_EQ(Agent.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(ReportedCodes().back(), BOOT_CODE_IMAGE_FAILED);
  EXPECT_FALSE(Sim.Boot().Events.WatchdogDeadline().has_value());
  EXPECT_FALSE(Sim.Variables.Exists(u"BootCurrent", EFI_GLOBAL_VARIABLE));
}

TEST_F(BootSequenceTest, AnImageThatCannotBeFoundEndsBeforeLoading) {
  // The file is removed before the option is built. The path is put together from names without
  // looking at the volume, so the missing file shows up only when the boot tries to read it.
  ASSERT_TRUE(Volume.Remove(u"efi/boot/bootx64.efi"));
  LoadOption &Agent = AgentOption();

  BootLoadOption(&Agent, Context);

  EXPECT_EQ(Agent.Status, EFI_NOT_FOUND);
  // ReadyToBoot is signalled before the image is looked up, so its code appears even though there
  // is nothing to load.
  EXPECT_EQ(ReportedCodes(), (std::vector<UINT32>{BOOT_CODE_READY_TO_BOOT, BOOT_CODE_IMAGE_LOAD_FAILED}));
  EXPECT_EQ(gAgent.Starts, 0);
}

struct RejectionCase {
  const char *Name;
  // Lets GoogleTest print the case by name in a failure message instead of dumping its bytes.
  friend void PrintTo(const RejectionCase &Case, std::ostream *Out) { *Out << Case.Name; }
  EFI_STATUS LoadFailure;
  int Rejections;
};

class BootRejectionTest : public BootSequenceTest, public ::testing::WithParamInterface<RejectionCase> {};

// The image file is found, but the load itself fails with the chosen status. Both failures end the
// boot with the same status code, and the rejection callback runs for the security violation
// alone.
TEST_P(BootRejectionTest, OnlyASecurityViolationShowsTheNotice) {
  const RejectionCase &Case = GetParam();
  Sim.Boot().Images.FailNextLoad(Case.LoadFailure);
  LoadOption &Agent = AgentOption();

  BootLoadOption(&Agent, Context);

  EXPECT_EQ(Agent.Status, Case.LoadFailure);
  EXPECT_EQ(gRejections, Case.Rejections);
  EXPECT_EQ(ReportedCodes().back(), BOOT_CODE_IMAGE_LOAD_FAILED);
  EXPECT_EQ(gAgent.Starts, 0);
}

// The name becomes part of the test's name, so it must be unique in the list and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Loads, BootRejectionTest,
                         ::testing::Values(
                             RejectionCase{
                                 .Name = "SecurityViolation", .LoadFailure = EFI_SECURITY_VIOLATION, .Rejections = 1},
                             RejectionCase{.Name = "LoadError", .LoadFailure = EFI_LOAD_ERROR, .Rejections = 0}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct ExtensionCase {
  const char *Name;
  friend void PrintTo(const ExtensionCase &Case, std::ostream *Out) { *Out << Case.Name; }
  std::vector<UINT8> OptionalData;
  // Whether the 32 bytes of request data are expected behind the optional data.
  bool Extended;
};

class LoadOptionsExtensionTest : public BootSequenceTest, public ::testing::WithParamInterface<ExtensionCase> {};

// The optional data is a mark when it is exactly two bytes long and reads, low byte first, as
// 0x00F0 or 0x0F11. The image then gets 2 + 32 = 34 bytes. Other data is handed over unchanged,
// even three bytes that begin with a valid mark.
TEST_P(LoadOptionsExtensionTest, TwoMarkedBytesGetTheRequestDataBehindThem) {
  const ExtensionCase &Case = GetParam();
  LoadOption &Agent = AgentOption(Case.OptionalData);

  BootLoadOption(&Agent, Context);

  std::vector<UINT8> Expected = Case.OptionalData;
  if (Case.Extended) {
    Expected.insert(Expected.end(), kRequestData, kRequestData + 32);
  }
  EXPECT_EQ(gAgent.LoadOptions, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, LoadOptionsExtensionTest,
    ::testing::Values(ExtensionCase{.Name = "MarkF0", .OptionalData = {0xF0, 0x00}, .Extended = true},
                      ExtensionCase{.Name = "Mark0F11", .OptionalData = {0x11, 0x0F}, .Extended = true},
                      ExtensionCase{.Name = "OtherTwoBytes", .OptionalData = {0xF1, 0x00}, .Extended = false},
                      ExtensionCase{.Name = "ThreeBytes", .OptionalData = {0xF0, 0x00, 0x00}, .Extended = false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BootSequenceTest, TheBootLogoServiceIsToldNoLogoIsShown) {
  sim::BootLogoService Logo;
  ASSERT_EQ(Logo.Install(gBS), EFI_SUCCESS);

  BootLoadOption(&AgentOption(), Context);

  // Stops the test if there was no call, since the next lines index the first one.
  ASSERT_EQ(Logo.Calls().size(), 1u);
  EXPECT_FALSE(Logo.Calls()[0].ImageGiven);
  EXPECT_EQ(Logo.Calls()[0].Width + Logo.Calls()[0].Height + Logo.Calls()[0].X + Logo.Calls()[0].Y, 0u);
}

TEST_F(BootSequenceTest, APathIntoAFirmwareVolumeSkipsReadyToBoot) {
  bootfakes::FakeFirmwareVolume Firmware;
  // The GUID serves only as the name of a file in the volume. The same one has to appear in the
  // option's path below for the file to be found.
  Firmware.Files[bootfakes::Key(EFI_GLOBAL_VARIABLE)] = {AgentBytes(), AgentBytes()};
  bootpath::HandleSet Handles(gBS);
  Handles.Add(bootpath::PathBytes().MemoryMapped(0xFF000000, 0xFFFFFFFF),
              {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Firmware.Protocol}});
  // The option's path repeats the volume's own memory-mapped node and adds the file node, so the
  // part before the file leads to the handle installed above.
  const std::vector<UINT8> FvPath =
      bootpath::PathBytes().MemoryMapped(0xFF000000, 0xFFFFFFFF).FvFile(EFI_GLOBAL_VARIABLE).Bytes();
  // Built by hand because AgentOption always makes a path to the file on the disk volume.
  Option.emplace();
  ASSERT_EQ(InitLoadOption(&Option->Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1, u"fv",
                           reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(FvPath.data()), nullptr, 0, nullptr),
            EFI_SUCCESS);

  BootLoadOption(&Option->Option, Context);

  EXPECT_EQ(Option->Option.Status, EFI_SUCCESS);
  EXPECT_EQ(gAgent.Starts, 1);
  EXPECT_EQ(ReportedCodes(), (std::vector<UINT32>{BOOT_CODE_IMAGE_LOAD, BOOT_CODE_IMAGE_START}));
  // A negative result means there is no such log entry, so the event group was not signalled at
  // all, in agreement with the status codes above.
  EXPECT_LT(Sim.Log.Find("SignalGroup", sim::GuidText(EFI_EVENT_GROUP_READY_TO_BOOT)), 0);
}

struct BbsCase {
  const char *Name;
  friend void PrintTo(const BbsCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT8 SubType;
  EFI_STATUS Expected;
};

class BbsBootTest : public BootSequenceTest, public ::testing::WithParamInterface<BbsCase> {};

// The node's type alone marks the path as legacy. With the BBS subtype the boot is refused as
// unsupported. Another subtype is treated as an ordinary path, which leads to no image and ends as
// not found. Neither gets as far as loading.
TEST_P(BbsBootTest, ALegacyPathStartsNothing) {
  const BbsCase &Case = GetParam();
  const Bytes Legacy = Path({Node(BBS_DEVICE_PATH, Case.SubType, {2, 0, 0, 0, 0, 0, 'x', 0})});
  Option.emplace();
  ASSERT_EQ(InitLoadOption(&Option->Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1, u"legacy",
                           reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Legacy.data()), nullptr, 0, nullptr),
            EFI_SUCCESS);

  BootLoadOption(&Option->Option, Context);

  EXPECT_EQ(Option->Option.Status, Case.Expected);
  EXPECT_EQ(gAgent.Starts, 0);
  EXPECT_LT(Sim.Log.Find("LoadImage", ""), 0) << "nothing was loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Bbs, BbsBootTest,
    ::testing::Values(BbsCase{.Name = "Legacy", .SubType = BBS_BBS_DP, .Expected = EFI_UNSUPPORTED},
                      BbsCase{.Name = "OtherSubtype", .SubType = 2, .Expected = EFI_NOT_FOUND}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ----- memory-type bins

struct MemoryTypeCase {
  const char *Name;
  friend void PrintTo(const MemoryTypeCase &Case, std::ostream *Out) { *Out << Case.Name; }
  // The boot mode decides whether a bin may shrink: an ordinary boot keeps the larger size, a boot
  // with default settings may lower it, and recovery mode skips the update.
  UINT32 BootMode;
  // Pages set aside for memory type 4 when this boot began, compared with the pages in Current
  // that it turned out to use.
  UINT32 Previous;
  UINT32 Current;
  bool VariableExisted;
  std::optional<UINT32> Stored; // none: the variable is not written
};

class MemoryTypeInformationTest : public BootSequenceTest, public ::testing::WithParamInterface<MemoryTypeCase> {
protected:
  // Provides both sides of the comparison: the previous sizes come from a HOB and the current ones
  // from a configuration table. Each list holds pairs of type and page count closed by an end
  // entry. Type 6 is 50 in both, so it should come through unchanged.
  void Publish(UINT32 BootMode, UINT32 Previous, UINT32 Current) {
    Sim.Hobs.SetBootMode(BootMode);
    const UINT32 PreviousList[] = {4, Previous, 6, 50, EFI_MEMORY_TYPE_INFORMATION_END, 0};
    std::vector<UINT8> Bytes(reinterpret_cast<const UINT8 *>(PreviousList),
                             reinterpret_cast<const UINT8 *>(PreviousList) + sizeof(PreviousList));
    Sim.Hobs.AddGuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID, Bytes);
    ASSERT_EQ(Sim.Hobs.Publish(gBS), EFI_SUCCESS);
    // A configuration table is installed by pointer, not copied, so the list lives in the fixture
    // and has to stay in place, without being resized, until the boot is over.
    CurrentList = {4, Current, 6, 50, EFI_MEMORY_TYPE_INFORMATION_END, 0};
    ASSERT_EQ(gBS->InstallConfigurationTable(&EFI_MEMORY_TYPE_INFORMATION_GUID, CurrentList.data()), EFI_SUCCESS);
  }
  std::vector<UINT32> CurrentList;
};

// A bin that was too small becomes the current use plus a quarter: 120 gives 120 + 30 = 150. With
// default settings a bin far above the use shrinks by the same sum, so 40 gives 50. A use of 2
// would stay at 2 and is raised to the minimum of 4. Otherwise the previous size is kept, as with
// 90 against 100.
TEST_P(MemoryTypeInformationTest, BinsFollowWhatThisBootUsed) {
  const MemoryTypeCase &Case = GetParam();
  Publish(Case.BootMode, Case.Previous, Case.Current);
  if (Case.VariableExisted) {
    // Eight zero bytes are no list the update would write, so finding them afterwards shows that
    // the variable was left alone.
    Sim.Variables.Put(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID, 3, std::vector<UINT8>(8, 0));
  }
  Sim.Pcds.DefineBool(nullptr, PCD_MEMORY_TYPE_INFO_UPDATE, true);
  Sim.Variables.SetStorageSize(0x40000);

  BootLoadOption(&AgentOption(), Context);

  auto Stored = Sim.Variables.Get(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID);
  if (!Case.Stored) {
    EXPECT_TRUE(!Stored || Stored->Data == std::vector<UINT8>(8, 0)) << "left as it was";
    return;
  }
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // Three entries of 8 bytes each make 24. The page counts are at offsets 4 and 12, and the type
  // of the end entry is at 16.
  ASSERT_EQ(Stored->Data.size(), 24u) << "the entries and the end entry";
  EXPECT_EQ(ReadUnaligned32(Stored->Data.data() + 4), *Case.Stored);
  EXPECT_EQ(ReadUnaligned32(Stored->Data.data() + 12), 50u);
  EXPECT_EQ(ReadUnaligned32(Stored->Data.data() + 16), EFI_MEMORY_TYPE_INFORMATION_END);
}

INSTANTIATE_TEST_SUITE_P(Heuristic, MemoryTypeInformationTest,
                         ::testing::Values(MemoryTypeCase{.Name = "FarBelowKeptInAnOrdinaryBoot",
                                                          .BootMode = 0,
                                                          .Previous = 100,
                                                          .Current = 40,
                                                          .VariableExisted = true,
                                                          .Stored = std::nullopt},
                                           MemoryTypeCase{.Name = "FarBelowShrinksWithDefaults",
                                                          .BootMode = BOOT_WITH_DEFAULT_SETTINGS,
                                                          .Previous = 100,
                                                          .Current = 40,
                                                          .VariableExisted = true,
                                                          .Stored = 50},
                                           MemoryTypeCase{.Name = "GrowthGetsAQuarterMore",
                                                          .BootMode = 0,
                                                          .Previous = 100,
                                                          .Current = 120,
                                                          .VariableExisted = true,
                                                          .Stored = 150},
                                           MemoryTypeCase{.Name = "SmallBinsAreRaisedToFour",
                                                          .BootMode = BOOT_WITH_DEFAULT_SETTINGS,
                                                          .Previous = 5,
                                                          .Current = 2,
                                                          .VariableExisted = true,
                                                          .Stored = 4},
                                           MemoryTypeCase{.Name = "UnchangedIsWrittenWhenMissing",
                                                          .BootMode = 0,
                                                          .Previous = 100,
                                                          .Current = 90,
                                                          .VariableExisted = false,
                                                          .Stored = 100},
                                           MemoryTypeCase{.Name = "RecoveryModeTouchesNothing",
                                                          .BootMode = BOOT_IN_RECOVERY_MODE,
                                                          .Previous = 100,
                                                          .Current = 120,
                                                          .VariableExisted = false,
                                                          .Stored = std::nullopt}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Gives plain tests the Publish helper and the list without running them once per case. They have
// no parameter, so GetParam must not be called in them.
class MemoryTypeResetTest : public MemoryTypeInformationTest {};

TEST_F(MemoryTypeResetTest, APreviousTableWithoutItsEndIsReadOnlyAsFarAsItsHob) {
  // Two entries and no end entry: the walk stops at the HOB's end instead of reading the next HOB.
  const UINT32 PreviousList[] = {4, 100, 6, 50};
  Sim.Hobs.AddGuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID,
                      std::vector<UINT8>(reinterpret_cast<const UINT8 *>(PreviousList),
                                         reinterpret_cast<const UINT8 *>(PreviousList) + sizeof(PreviousList)));
  // If the walk ran on into this HOB, its bytes would be taken for further entries and the stored
  // variable would grow beyond 16 bytes.
  Sim.Hobs.AddGuidHob(EFI_GLOBAL_VARIABLE, std::vector<UINT8>(64, 0x04)); // what follows in the list
  ASSERT_EQ(Sim.Hobs.Publish(gBS), EFI_SUCCESS);
  CurrentList = {4, 120, EFI_MEMORY_TYPE_INFORMATION_END, 0};
  ASSERT_EQ(gBS->InstallConfigurationTable(&EFI_MEMORY_TYPE_INFORMATION_GUID, CurrentList.data()), EFI_SUCCESS);
  Sim.Pcds.DefineBool(nullptr, PCD_MEMORY_TYPE_INFO_UPDATE, true);

  BootLoadOption(&AgentOption(), Context);

  auto Stored = Sim.Variables.Get(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID);
  ASSERT_TRUE(Stored);
  ASSERT_EQ(Stored->Data.size(), 16u) << "the two entries the HOB holds, nothing after them";
  EXPECT_EQ(ReadUnaligned32(Stored->Data.data() + 4), 150u);
  // Type 6 is missing from the current list, so there is nothing to compare it with and it keeps
  // its previous 50 pages.
  EXPECT_EQ(ReadUnaligned32(Stored->Data.data() + 12), 50u);
}

TEST_F(MemoryTypeResetTest, APlatformThatWantsNewBinsAtOnceIsReset) {
  Publish(0, 100, 120);
  Sim.Variables.Put(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID, 3, std::vector<UINT8>(8, 0));
  Sim.Pcds.DefineBool(nullptr, PCD_MEMORY_TYPE_INFO_UPDATE, true);
  const EFI_GUID ResetSpace = {0x63826333, 0xe603, 0x4b1c, {0x9e, 0xfa, 0x08, 0x18, 0x67, 0xc7, 0xe0, 0x17}};
  // A second switch, in a token space of its own, asks for the reset. The update switch alone
  // stores the new sizes and lets the boot continue.
  Sim.Pcds.DefineBool(&ResetSpace, 2, true);

  // The reset ends the boot in the middle, so the call is run inside a helper that stops there and
  // hands back what was requested.
  std::optional<sim::ResetRecord> Reset = Sim.RunUntilReset([&] { BootLoadOption(&AgentOption(), Context); });

  ASSERT_TRUE(Reset);
  EXPECT_EQ(Reset->Type, EfiResetCold);
  EXPECT_EQ(gAgent.Starts, 0) << "the bins change before the image starts";
  // The growth from 100 to 120 gives 150 again. It must be stored before the reset, or the next
  // boot would begin with the old bins.
  EXPECT_EQ(
      ReadUnaligned32(Sim.Variables.Get(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID)->Data.data() + 4),
      150u);
}

TEST_F(BootSequenceTest, WithTheUpdateSwitchOffNoBinIsTouched) {
  BootLoadOption(&AgentOption(), Context);
  // The switch is off from SetUp, and the variable is not created even though it is missing.
  EXPECT_FALSE(Sim.Variables.Exists(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID));
  EXPECT_EQ(gAgent.Starts, 1);
}

// ----- USB host controllers

TEST_F(BootSequenceTest, EveryUsbHostControllerIsConnectedRecursively) {
  // The three numbers are the PCI class, subclass and programming interface. 0x0C and 0x03 mean a
  // USB host controller, with 0x30 for xHCI and 0x20 for EHCI, while 0x01 and 0x06 mean SATA.
  bootfakes::FakePciFunction Xhci(0x0C, 0x03, 0x30), Ehci(0x0C, 0x03, 0x20), Sata(0x01, 0x06, 0x01);
  bootpath::HandleSet Handles(gBS);
  EFI_HANDLE XhciHandle =
      Handles.Add(bootpath::PathBytes().Pci(0x14, 0), {{&EFI_PCI_IO_PROTOCOL_GUID, &Xhci.Protocol}});
  EFI_HANDLE SataHandle =
      Handles.Add(bootpath::PathBytes().Pci(0x17, 0), {{&EFI_PCI_IO_PROTOCOL_GUID, &Sata.Protocol}});
  EFI_HANDLE EhciHandle =
      Handles.Add(bootpath::PathBytes().Pci(0x1D, 0), {{&EFI_PCI_IO_PROTOCOL_GUID, &Ehci.Protocol}});
  std::vector<std::pair<EFI_HANDLE, BOOLEAN>> Connected;
  // Records each request and connects nothing. The success status lets the search go on to the
  // next controller.
  Sim.Boot().SetConnector([&](EFI_HANDLE Controller, BOOLEAN Recursive) {
    Connected.emplace_back(Controller, Recursive);
    return EFI_SUCCESS;
  });

  EXPECT_EQ(ConnectUsbHostControllers(Context), EFI_SUCCESS);

  // The SATA handle was added between the two USB ones, so its absence shows that it was passed
  // over and did not end the search.
  EXPECT_EQ(Connected, (std::vector<std::pair<EFI_HANDLE, BOOLEAN>>{{XhciHandle, TRUE}, {EhciHandle, TRUE}}));
  (void)SataHandle;
}

// ----- an encrypted boot disk

std::vector<UINT8> BitLockerSector() {
  // The first sector of a BitLocker volume looks like an ordinary boot sector, with a jump
  // instruction, disk geometry and the closing 0x55, 0xAA. The signature takes the place of the
  // system name at offset 3.
  std::vector<UINT8> Sector(512, 0);
  Sector[0] = 0xEB;
  Sector[1] = 0x58;
  Sector[2] = 0x90;
  std::memcpy(Sector.data() + 3, "-FVE-FS-", 8);
  // The sector size, low byte first: 0x00, 0x02 reads as 0x0200, or 512 bytes, the same as the
  // disk made in the test below.
  Sector[11] = 0x00;
  Sector[12] = 0x02;
  Sector[13] = 0x08;
  Sector[21] = 0xF8;
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  return Sector;
}

BOOLEAN PlatformModeOn() { return TRUE; }

// Brings together the conditions for the special handling: the signature on the disk, the factory
// flag, the switch and the platform mode. The platform value is then changed for the time of the
// boot and put back afterwards, and the USB controllers are connected.
TEST_F(BootSequenceTest, AnEncryptedDiskBootsWithThePlatformValueChangedAndUsbConnected) {
  // The disk the option's path points to holds a BitLocker volume.
  std::unique_ptr<sim::DiskDevice> Disk = sim::MakeSparseDisk(512, 1 << 16);
  ASSERT_EQ(Disk->Install(gBS, bootpath::PathBytes().Pci(0x1F, 0).Sata(0).Bytes()), EFI_SUCCESS);
  Disk->Storage().Poke(0, BitLockerSector());
  std::vector<UINT8> Factory(32, 0);
  Factory[19] = 1;
  Sim.Variables.Put(u"FactoryConfigFlags",
                    {0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}}, NV_BS_RT, Factory);
  Sim.Pcds.DefineBool(nullptr, PCD_ENCRYPTED_BOOT_VALUE_ENABLED, true);
  // Starts at 7, a value different from the 2 written for the boot, so that putting it back can be
  // seen.
  sim::PlatformValueService Value(7);
  ASSERT_EQ(Value.Install(gBS), EFI_SUCCESS);
  bootfakes::FakePciFunction Xhci(0x0C, 0x03, 0x30);
  bootpath::HandleSet Handles(gBS);
  EFI_HANDLE XhciHandle =
      Handles.Add(bootpath::PathBytes().Pci(0x14, 0), {{&EFI_PCI_IO_PROTOCOL_GUID, &Xhci.Protocol}});
  std::vector<EFI_HANDLE> Connected;
  Sim.Boot().SetConnector([&](EFI_HANDLE Controller, BOOLEAN) {
    Connected.push_back(Controller);
    return EFI_SUCCESS;
  });
  Context.PlatformModeActive = PlatformModeOn;

  BootLoadOption(&AgentOption(), Context);

  EXPECT_EQ(gAgent.Starts, 1);
  EXPECT_EQ(Value.Writes(), (std::vector<UINT32>{2, 7})) << "the value 2 for the boot, then the one kept";
  EXPECT_EQ(Value.Value(), 7u);
  // Searched for instead of comparing the whole list, because the boot may connect other handles
  // on its way to the image.
  EXPECT_NE(std::find(Connected.begin(), Connected.end(), XhciHandle), Connected.end());
  // The switch started as false in SetUp, so the 1 was set by the connect step to record that it
  // has run.
  EXPECT_EQ(Sim.Pcds.Number(nullptr, PCD_USB_HOST_CONTROLLERS_CONNECTED), 1u);
  (void)Disk->Uninstall();
}

TEST_F(BootSequenceTest, WithoutPciFunctionsTheSearchFailureIsTheAnswer) {
  // With no PCI function installed, the handle search itself fails, and its status is passed on
  // instead of being turned into success.
  EXPECT_EQ(ConnectUsbHostControllers(Context), EFI_NOT_FOUND);
}

} // namespace
