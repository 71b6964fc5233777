// The video checks as the platform's error-screen listener sees them: which status codes each
// machine and boot mode produces, and that the check policy decides whether errors are reported.
#include <gtest/gtest.h>

#include "DisplayDriverTest.h"
#include "display_check/DisplayCheckInternal.h"
#include "platform/host/VideoErrorScreen.h"
#include "platform/lib/Globals.h"

namespace {

// These match the code type byte of a PCI option ROM image: 0 is a PC-AT BIOS image, 3 an EFI
// image.
constexpr UINT8 LEGACY = 0x00;
constexpr UINT8 EFI = 0x03;
// Status code types as the UEFI platform specification lays them out: the low byte is 2 for an
// error and 1 for progress, and the top bits give the severity, 0x9 for unrecovered and 0x4 for
// minor.
constexpr UINT32 HALT = 0x90000002;
constexpr UINT32 CONTINUE = 0x40000002;
constexpr UINT32 PROGRESS = 0x00000001;

using Codes = std::vector<std::pair<UINT32, UINT32>>;

class VideoChecksTest : public DisplayDriverTest {
protected:
  void SetUp() override {
    DisplayDriverTest::SetUp();
    InstallStatusCodes();
    AddHostBridge(INTEL);
  }
  // The codes of one check run: from its start code to its end code.
  Codes CheckRun(size_t Run = 0) {
    // Each pair holds a status code's type first and its value second, so the searches below
    // compare the second member.
    Codes All = DriverCodes(), Found;
    size_t Seen = 0;
    bool Inside = false;
    for (const auto &Code : All) {
      // The short circuit makes Seen count start codes and nothing else. With Run 1, the first
      // start code compares 0 with 1 and is passed over, and the second compares 1 with 1 and
      // opens the run.
      if (Code.second == 0xF0F08325 && Seen++ == Run) {
        Inside = true;
      }
      if (Inside) {
        Found.push_back(Code);
        // The end code is kept before the loop stops, so a full run is bracketed by both codes and
        // later runs stay out of the result.
        if (Code.second == 0xF0F09325) {
          break;
        }
      }
    }
    // Empty when fewer runs were started than asked for. That differs from QUIET, so a check that
    // never ran cannot pass as one that found nothing.
    return Found;
  }
  // Re-announces the table, as a later listener's change would be followed by.
  void AnnounceTable() { SignalNamedEvent(&GFX_TABLE_READY_GUID); }
};

// One machine with the codes expected of it. BootMode has no effect when HobPresent is false, and
// RomCodeType and the display are used only when Controller is true.
struct ControllerCase {
  const char *Name;
  bool HobPresent;
  UINT8 BootMode;
  bool Controller;
  UINT8 RomCodeType; // 0xFF: no ROM
  UINT8 AddInCard;   // set on the primary before the checks run again
  // Compared as a whole, so the order, the severities and the number of codes all matter.
  Codes Expected;
};

class CheckVideoControllerTest : public VideoChecksTest, public ::testing::WithParamInterface<ControllerCase> {};

// The check runs twice here. Building the table causes run 0, and the second announcement causes
// run 1, the first to see the AddInCard value of the case.
TEST_P(CheckVideoControllerTest, ReportsWhatTheBootModeNeedsOfThePrimary) {
  const ControllerCase &Case = GetParam();
  InstallCheckPolicy();
  if (Case.HobPresent) {
    PutBootMode(Case.BootMode);
  }
  if (Case.Controller) {
    std::vector<UINT8> Rom;
    // With 0xFF the vector stays empty, and the display is added without a ROM.
    if (Case.RomCodeType != 0xFF) {
      Rom = sim::OptionRomImage(AMD, 0x1638, Case.RomCodeType, 2, true);
    }
    AddDisplay(0, 1, 0, AMD, 0x1638, {{1, 0}}, Rom);
  }
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  // AddInCard is marked by a component outside the driver; the check runs on every announcement.
  Table()->Records[0].AddInCard = Case.AddInCard;
  // Writing the record does not start a check by itself; the signal does. Without it there would
  // be no run 1 and CheckRun(1) would come back empty.
  AnnounceTable();
  EXPECT_EQ(CheckRun(1), Case.Expected);
}

// A run that found nothing to report: the start code directly followed by the end code.
const Codes QUIET = {{PROGRESS, 0xF0F08325}, {PROGRESS, 0xF0F09325}};

// Boot mode 0 asks for a ROM image of type 0, so an EFI-only ROM and no ROM at all both give the
// halting 0xF0B4B402. Mode 1 objects only to an add-in card without an EFI image, and 0xF0B4B403
// lets the boot continue. Mode 2 stays quiet even for an add-in card with no ROM. In each failing
// case a progress code comes just before the error.
INSTANTIATE_TEST_SUITE_P(
    Machines, CheckVideoControllerTest,
    ::testing::Values(
        ControllerCase{
            .Name = "NoController",
            .HobPresent = true,
            .BootMode = 1,
            .Controller = false,
            .RomCodeType = 0xFF,
            .AddInCard = 0,
            .Expected = {{PROGRESS, 0xF0F08325}, {PROGRESS, 0xF0F083F1}, {HALT, 0xF0B4B401}, {PROGRESS, 0xF0F09325}}},
        ControllerCase{
            .Name = "LegacyBootEfiOnlyRom",
            .HobPresent = true,
            .BootMode = 0,
            .Controller = true,
            .RomCodeType = EFI,
            .AddInCard = 0,
            .Expected = {{PROGRESS, 0xF0F08325}, {PROGRESS, 0xF0F083F2}, {HALT, 0xF0B4B402}, {PROGRESS, 0xF0F09325}}},
        ControllerCase{
            .Name = "NoHobCountsAsLegacyBoot",
            .HobPresent = false,
            .BootMode = 0,
            .Controller = true,
            .RomCodeType = 0xFF,
            .AddInCard = 0,
            .Expected = {{PROGRESS, 0xF0F08325}, {PROGRESS, 0xF0F083F2}, {HALT, 0xF0B4B402}, {PROGRESS, 0xF0F09325}}},
        ControllerCase{.Name = "LegacyBootLegacyRom",
                       .HobPresent = true,
                       .BootMode = 0,
                       .Controller = true,
                       .RomCodeType = LEGACY,
                       .AddInCard = 0,
                       .Expected = QUIET},
        ControllerCase{.Name = "UefiBootAddInWithoutEfiImage",
                       .HobPresent = true,
                       .BootMode = 1,
                       .Controller = true,
                       .RomCodeType = LEGACY,
                       .AddInCard = 1,
                       .Expected = {{PROGRESS, 0xF0F08325},
                                    {PROGRESS, 0xF0F083F3},
                                    {CONTINUE, 0xF0B4B403},
                                    {PROGRESS, 0xF0F09325}}},
        ControllerCase{.Name = "UefiBootNotAnAddIn",
                       .HobPresent = true,
                       .BootMode = 1,
                       .Controller = true,
                       .RomCodeType = 0xFF,
                       .AddInCard = 0,
                       .Expected = QUIET},
        ControllerCase{.Name = "UefiBootAddInWithEfiImage",
                       .HobPresent = true,
                       .BootMode = 1,
                       .Controller = true,
                       .RomCodeType = EFI,
                       .AddInCard = 1,
                       .Expected = QUIET},
        ControllerCase{.Name = "BootModeTwo",
                       .HobPresent = true,
                       .BootMode = 2,
                       .Controller = true,
                       .RomCodeType = 0xFF,
                       .AddInCard = 1,
                       .Expected = QUIET}),
    CaseName);

// The display sits on bus 1 behind a bridge and has no ROM. In boot mode 0 a display on bus 0 in
// that state gives 0xF0B4B402, but here the run is quiet. The no-controller error is absent too,
// so the card still counts as a controller.
TEST_F(VideoChecksTest, AnAddInOnlyMachineGetsNeitherRomCheck) {
  InstallCheckPolicy();
  PutBootMode(0);
  // Class 0x06, subclass 0x04 is a PCI-to-PCI bridge; the display's path below starts with this
  // device, 0x1C.
  Pci.Add(0, 0x1C, 0, INTEL, 0xA110, 0x06, 0x04);
  AddDisplay(1, 0, 0, NVIDIA, 0x2204, {{0x1C, 0}, {0, 0}});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  EXPECT_EQ(CheckRun(0), QUIET);
}

// Answer is what the installed policy returns; it is not used when Installed is false.
struct PolicyCase {
  const char *Name;
  bool Installed;
  EFI_STATUS Answer;
};

class CheckPolicyTest : public VideoChecksTest, public ::testing::WithParamInterface<PolicyCase> {};

// Without the policy's EFI_SUCCESS, only the handler's own progress codes are sent.
TEST_P(CheckPolicyTest, ErrorsAreReportedOnlyWhenThePolicyEnablesTheCheck) {
  const PolicyCase &Case = GetParam();
  if (Case.Installed) {
    InstallCheckPolicy(Case.Answer);
  }
  // No display was added, so this machine would earn the no-controller error if the policy enabled
  // the check. That is what gives the quiet result its meaning.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  EXPECT_EQ(CheckRun(0), QUIET);
  if (Case.Installed) {
    // The whole list is compared, so the policy must have been asked exactly once, with the pair 3
    // and 3.
    EXPECT_EQ(CheckPolicyStandIn::Calls, (std::vector<std::pair<UINT32, UINT32>>{{3, 3}}));
  }
}

// The status 1 is a UEFI warning without the error bit. It shows that the check needs exactly
// EFI_SUCCESS: a test for errors alone would let this case through and report.
INSTANTIATE_TEST_SUITE_P(Policies, CheckPolicyTest,
                         ::testing::Values(PolicyCase{.Name = "Absent", .Installed = false, .Answer = EFI_SUCCESS},
                                           PolicyCase{.Name = "Disabled", .Installed = true, .Answer = EFI_UNSUPPORTED},
                                           PolicyCase{.Name = "Warning", .Installed = true, .Answer = 1}),
                         CaseName);

// The primary's graphics driver, as a driver-model driver holds it.
struct ManagingDriver {
  // Null makes the first protocol installation create a new handle, which then serves as the
  // agent. It stays null when Open is not called, and the test uses that to decide whether there
  // is anything to close.
  EFI_HANDLE Agent = nullptr;
  void Open(EFI_HANDLE Controller, UINT32 Attributes) {
    // Static because the protocol database keeps this address after Open has returned.
    static UINT8 Marker;
    static constexpr EFI_GUID DRIVER_BINDING_STAND_IN = {
        0x1e5f0a33, 0x6b2c, 0x4f0e, {0x9a, 0x1d, 0x2c, 0x44, 0x05, 0x7b, 0x91, 0xe3}};
    ASSERT_EQ(gBS->InstallProtocolInterface(&Agent, &DRIVER_BINDING_STAND_IN, EFI_NATIVE_INTERFACE, &Marker),
              EFI_SUCCESS);
    VOID *Interface = nullptr;
    // The open is recorded under this agent and controller, with the attributes that tell a
    // managing driver from a mere lookup. CloseProtocol must be given the same pair.
    ASSERT_EQ(gBS->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Interface, Agent, Controller, Attributes),
              EFI_SUCCESS);
  }
};

struct DriverCase {
  const char *Name;
  UINT32 OpenAttributes; // 0: nobody opened it
  UINT8 AddInCard;
  UINT8 RomCodeType;
  std::vector<UINT32> Expected; // values after the table's own codes
};

class CheckPrimaryDriverTest : public VideoChecksTest, public ::testing::WithParamInterface<DriverCase> {};

// The driver is opened after the table is built and before the trigger, so the trigger's check is
// the one that sees it.
TEST_P(CheckPrimaryDriverTest, TheTriggerChecksOnceThatADriverManagesThePrimary) {
  const DriverCase &Case = GetParam();
  InstallCheckPolicy();
  sim::PciFunction &Primary =
      AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}}, sim::OptionRomImage(INTEL, 0x9A49, Case.RomCodeType, 1, true));
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  Table()->Records[0].AddInCard = Case.AddInCard;
  ManagingDriver Driver;
  if (Case.OpenAttributes != 0) {
    Driver.Open(Primary.Handle, Case.OpenAttributes);
  }
  // Codes sent so far belong to the table's own run. Cutting the list at this length leaves what
  // the trigger added.
  size_t Before = DriverValues().size();
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  std::vector<UINT32> All = DriverValues();
  std::vector<UINT32> After(All.begin() + Before, All.end());
  EXPECT_EQ(After, Case.Expected);

  size_t Once = DriverValues().size();
  // A second trigger must add no codes, whatever the first one found.
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  EXPECT_EQ(DriverValues().size(), Once) << "the check closed its event";
  if (Driver.Agent != nullptr) {
    EXPECT_EQ(gBS->CloseProtocol(Primary.Handle, &EFI_PCI_IO_PROTOCOL_GUID, Driver.Agent, Primary.Handle), EFI_SUCCESS);
  }
}

// Only an open with BY_DRIVER counts as managed and sends nothing; GET_PROTOCOL gives the same
// three codes as no open at all. An unmanaged add-in card without an EFI image stops after one
// progress code, with no 0xF0B4B406.
INSTANTIATE_TEST_SUITE_P(Drivers, CheckPrimaryDriverTest,
                         ::testing::Values(DriverCase{.Name = "ManagedByItsDriver",
                                                      .OpenAttributes = EFI_OPEN_PROTOCOL_BY_DRIVER,
                                                      .AddInCard = 0,
                                                      .RomCodeType = EFI,
                                                      .Expected = {}},
                                           DriverCase{.Name = "OnlyLookedAt",
                                                      .OpenAttributes = EFI_OPEN_PROTOCOL_GET_PROTOCOL,
                                                      .AddInCard = 0,
                                                      .RomCodeType = EFI,
                                                      .Expected = {0xF0F083F5, 0xF0F083F5, 0xF0B4B406}},
                                           DriverCase{.Name = "Unmanaged",
                                                      .OpenAttributes = 0,
                                                      .AddInCard = 0,
                                                      .RomCodeType = EFI,
                                                      .Expected = {0xF0F083F5, 0xF0F083F5, 0xF0B4B406}},
                                           DriverCase{.Name = "UnmanagedAddInWithoutEfiImage",
                                                      .OpenAttributes = 0,
                                                      .AddInCard = 1,
                                                      .RomCodeType = LEGACY,
                                                      .Expected = {0xF0F083F5}}),
                         CaseName);

// With no display there is no primary, and the trigger adds nothing, not even a progress code.
TEST_F(VideoChecksTest, WithoutAPrimaryTheDriverCheckSendsNothing) {
  InstallCheckPolicy();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  size_t Before = DriverValues().size();
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  EXPECT_EQ(DriverValues().size(), Before);
}

// The whole road of an error: the check reports it, the platform's error screen asks the driver's
// message service for the texts and shows them in its language, halting or continuing by severity.
TEST_F(VideoChecksTest, TheErrorScreenShowsTheReportedErrorInItsLanguage) {
  // The screen is attached before the driver starts, so that it is listening when the table's
  // check reports.
  sim::VideoErrorScreen Screen(Sim.StatusCodes, "fr-FR");
  InstallCheckPolicy();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  // No display is present, so the run sends one error among its progress codes. A count of one
  // shows that progress codes open no screen.
  ASSERT_EQ(Screen.Shown().size(), 1u);
  const sim::VideoErrorScreenShown &Shown = Screen.Shown()[0];
  EXPECT_EQ(Shown.Code, VIDEO_ERROR_NO_CONTROLLER);
  EXPECT_TRUE(Shown.Halts);
  EXPECT_EQ(Shown.TextStatus, EFI_SUCCESS);
  EXPECT_FALSE(Shown.TextsMissing);
  EXPECT_EQ(Shown.Title, u"TCEQ 3.3 Erreur - 83F1");
  EXPECT_EQ(Shown.Message, u"[83F1] Aucun contrôleur VGA disponible. ARRÊT\r\n");
  EXPECT_EQ(Shown.Footer, u"ARRÊT");
}

TEST_F(VideoChecksTest, AMinorErrorContinuesInThePlatformsLanguage) {
  // No language is given to the screen, so the German texts below come from the PlatformLang
  // variable.
  sim::VideoErrorScreen Screen(Sim.StatusCodes, "");
  // PlatformLang holds an ASCII language tag that ends with a zero byte.
  std::vector<UINT8> German = {'d', 'e', '-', 'D', 'E', 0};
  Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7, German);
  InstallCheckPolicy();
  PutBootMode(PLATFORM_BOOT_MODE_UEFI);
  AddDisplay(0, 1, 0, AMD, 0x1638, {{1, 0}}, sim::OptionRomImage(AMD, 0x1638, LEGACY, 2, true));
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  Table()->Records[0].AddInCard = 1;
  AnnounceTable();
  // Two runs have taken place by now, and one screen was shown: the first run, before the record
  // was marked as an add-in card, reported no error.
  ASSERT_EQ(Screen.Shown().size(), 1u);
  EXPECT_EQ(Screen.Shown()[0].Code, VIDEO_ERROR_NO_EFI_IMAGE);
  EXPECT_FALSE(Screen.Shown()[0].Halts);
  EXPECT_EQ(Screen.Shown()[0].Title, u"TCEQ 3.3 Fehler - 83F3");
  EXPECT_EQ(Screen.Shown()[0].Footer, u"Zeitlimit 15 Sekunden, danach wird der Start fortgesetzt");
}

EFI_STATUS EFIAPI RefusingOpenInformation(EFI_HANDLE, const EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **,
                                          UINTN *) {
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(VideoChecksTest, UnreadableOpenInformationIsReportedAndCountsAsUnmanaged) {
  InstallCheckPolicy();
  AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildTable();
  size_t Before = DriverValues().size();
  // Replaced only after the driver is up and the table built, so that the trigger's check is what
  // meets the failure.
  Sim.BootServices()->OpenProtocolInformation = RefusingOpenInformation;
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  std::vector<UINT32> All = DriverValues();
  std::vector<UINT32> After(All.begin() + Before, All.end());
  // The failed query adds a progress code and its own error, 0xF0B4B404. The check then goes on
  // and sends the same three codes as for an unmanaged primary.
  EXPECT_EQ(After, (std::vector<UINT32>{0xF0F083F4, 0xF0B4B404, 0xF0F083F5, 0xF0F083F5, 0xF0B4B406}));
}

} // namespace
