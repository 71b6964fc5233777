// The recovery run as other components start it: from the source menu, after a boot failure, on
// an application's request. What it fetches, stages and boots, what it tells the firmware, which
// variables it leaves, what it shows, and that every outcome ends in a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "RunTest.h"
#include "platform/uefi/BootVariables.h"
#include "recovery/common/RecoveryResultCodes.h"
#include "recovery/boot/RecoveryBoot.h"
#include "platform/lib/Memory.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "recovery/core/RecoveryVariables.h"

namespace run_test {
namespace {

// Runs whole recoveries on a simulated platform and checks what they leave behind. A test
// publishes agents, installs services and scripts answers first, then calls StartDriver and
// Recover, which gives back the reset that ended the run. The checks then read the agent starts,
// the variables, the messages sent to the firmware and the screens. This log, filled with 0xEE, is
// put in place before a run so that a byte the run did not write can be told from one it did.
std::vector<UINT8> InfoLogPattern() {
  std::vector<UINT8> Log(52, 0xEE); // longer than the fields used: the tail must survive
  // Byte 0 counts the candidates listed, so it has to start at zero for the run to add its own.
  Log[0] = 0;
  return Log;
}

UINT32 SourceKindOf(const SeenMessage &Message) {
  UINT32 Kind = 0;
  // The field starts at byte 33, which is not aligned for a UINT32, so it is copied out instead of
  // being read through a cast pointer.
  std::memcpy(&Kind, reinterpret_cast<const UINT8 *>(&Message.Record) + 33, sizeof(Kind));
  return Kind;
}

TEST_F(RunTest, AnApplicationRequestBootsTheAgentFromTheLocalDrive) {
  P->PublishStandardAgent(SourceLocalDrive, 7);
  P->PutInfoLog(InfoLogPattern());
  // Attributes 7 are non-volatile, boot-service and runtime access together (1 + 2 + 4). The value
  // 0 means no request is armed here; the recovery comes from the call below.
  P->Sim.Variables.Put(u"OsRecoveryNeeded", OS_RECOVERY_VARIABLE_GUID, 7, {0});
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  std::optional<sim::ResetRecord> Reset = P->Recover(TriggerApplication, kRequest);

  ASSERT_TRUE(Reset);
  EXPECT_EQ(Reset->Type, EfiResetCold);
  ASSERT_EQ(P->AgentStarts.size(), 1u) << P->Sim.Log.Dump();
  // A snapshot taken when the agent was started. The state after the run differs from it, as the
  // checks on BootCurrent and the watchdog show.
  const AgentView &Agent = P->AgentStarts[0];
  // The agent runs from the RAM disk holding exactly what the manifest listed, and the manifest.
  EXPECT_EQ(Agent.Files, (std::vector<std::u16string>{u"recovery.mft", u"recovery.sig", u"efi/", u"efi/boot/",
                                                      u"efi/boot/bootx64.efi", u"agent/", u"agent/payload-3-7.bin"}));
  EXPECT_TRUE(Agent.LoaderReadableByPath) << "the RAM disk's partition volume answers by its path";
  ASSERT_TRUE(Agent.BootCurrent);
  ASSERT_TRUE(Agent.BootOption) << "BootCurrent names the Boot#### written for the agent";
  // The agent's option took number 0, so it was written as Boot0000.
  EXPECT_EQ(*Agent.BootCurrent, 0);
  EXPECT_TRUE(Agent.WatchdogArmed);
  // The watchdog guards the agent only while it runs. It must be off again after the agent
  // returns, or it could reset the machine during the rest of the run.
  EXPECT_FALSE(P->Sim.Boot().Events.WatchdogDeadline());
  // BootCurrent is removed once the agent has returned, as it would otherwise name a boot that is
  // over.
  EXPECT_FALSE(P->Sim.Variables.Exists(u"BootCurrent", EFI_GLOBAL_VARIABLE));
  // The configuration, written before the hand-over in this order; the trigger flags because
  // the trigger is an application's.
  EXPECT_EQ(P->AgentVariableWrites(),
            (std::vector<std::string>{"OsRecoveryOSImageSrc", "OsRecoveryUsername", "OsRecoveryPassword",
                                      "OsRecoveryImageSign", "OsRecoveryManaged", "OsRecoveryTriggerFlags",
                                      "OsRecoveryConfigFlags"}));
  // Counted at the agent's start, which proves that all seven were there in time and not added
  // later.
  EXPECT_EQ(Agent.AgentVariables.size(), 7u);
  auto Source = P->Sim.Variables.Get(u"OsRecoveryOSImageSrc", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Source);
  // The length 27 takes in the terminating NUL after 26 characters. The value is stored with one
  // byte per character.
  EXPECT_EQ(std::string(Source->Data.begin(), Source->Data.end()), std::string("http://127.0.0.1/image.wim", 27));
  // There is no non-volatile bit, so the configuration is gone after the reset and cannot reach a
  // later boot.
  EXPECT_EQ(Source->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  auto Trigger = P->Sim.Variables.Get(u"OsRecoveryTriggerFlags", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Trigger);
  // The 32-bit value 0x12345678, lowest byte first.
  EXPECT_EQ(Trigger->Data, (std::vector<UINT8>{0x78, 0x56, 0x34, 0x12}));
  auto Config = P->Sim.Variables.Get(u"OsRecoveryConfigFlags", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Config);
  // Always four bytes wide: 0xABCD is padded with two zero bytes.
  EXPECT_EQ(Config->Data, (std::vector<UINT8>{0xCD, 0xAB, 0, 0}));
  // The firmware heard of the start and of the end, with the local drive as the source.
  EXPECT_EQ(P->CodesSent(), (std::vector<UINT8>{FIRMWARE_RECOVERY_REQUESTED, FIRMWARE_RECOVERY_RUN_STARTED,
                                                FIRMWARE_RECOVERY_RUN_ENDED}));
  const SeenMessage *End = P->LastMessageOf(FIRMWARE_RECOVERY_RUN_ENDED);
  EXPECT_EQ(SourceKindOf(*End), static_cast<UINT32>(SourceLocalDrive));
  EXPECT_EQ(End->Record.TriggerKind, TriggerApplication);
  EXPECT_EQ(std::memcmp(End->Record.RecoveryRequestData, kRequest, 32), 0) << "the caller's data";
  // Nothing is recorded as a failure; the log lists the candidate and keeps what it does not know.
  EXPECT_FALSE(P->RecoveryStatus());
  std::optional<std::vector<UINT8>> Log = P->InfoLog();
  ASSERT_TRUE(Log);
  ASSERT_EQ(Log->size(), 52u);
  EXPECT_EQ((*Log)[0], 1);
  // One entry takes six bytes: the version in two and the source kind in four, both lowest byte
  // first. Here that is version 7 from source 3, the same numbers as in the payload's name.
  EXPECT_EQ((std::vector<UINT8>(Log->begin() + 1, Log->begin() + 7)), (std::vector<UINT8>{7, 0, 3, 0, 0, 0}));
  EXPECT_EQ((*Log)[40], 0xEE) << "the embedded device was not updated";
  // Bytes 44 to 47 hold the failure stage, which a good run leaves alone, and the last four lie
  // beyond the fields the run uses.
  EXPECT_EQ((std::vector<UINT8>(Log->begin() + 44, Log->end())), std::vector<UINT8>(8, 0xEE));
  EXPECT_EQ(P->Sim.Pcds.Number(nullptr, PCD_MEMORY_TYPE_INFO_UPDATE), 0u);
  // A progress screen may be the last thing shown, or nothing at all, but no failure screen may
  // follow the agent's return.
  EXPECT_TRUE(P->Dialogs.Screens().empty() || P->Dialogs.Screens().back().Member == "ShowProgress");
}

// ----- every way a run ends

struct OutcomeCase {
  const char *Name;
  // The test framework finds this friend by argument lookup and prints the case's name; otherwise
  // it would dump the structure's raw bytes.
  friend void PrintTo(const OutcomeCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT32 Trigger;
  std::optional<UINT64> MenuChoice; // the source menu's answer (0 network, 1 local drive)
  // Called before the driver starts. It gets the platform by reference, so a hook it installs may
  // keep that reference for the length of the run.
  std::function<void(RunPlatform &)> Arrange;
  std::optional<UINT32> Status; // OsRecoveryStatus; none: not written
  // May be set even when the run goes on to succeed in another way: a launcher that takes over
  // leaves status 0 and stage 1.
  std::optional<UINT32> Stage;  // FailureStage; none: untouched
  std::u16string ScreenLine;    // the failure screen's first line; empty: no failure screen
  size_t LauncherCalls;
  // Names the source of the candidate that was picked, even if the run fails after that; kNone
  // when there was none.
  UINT32 SourceKind; // in the end-of-run notice
  size_t AgentStarts;
};

class RunOutcomeTest : public RunTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RunOutcomeTest, EveryOutcomeIsNoticedRecordedShownAndReset) {
  const OutcomeCase &Case = GetParam();
  P->PutInfoLog(InfoLogPattern());
  // Only the cases whose trigger brings up the source menu queue an answer. In the others an extra
  // answer would be left for the next dialog, such as the failure screen.
  if (Case.MenuChoice) {
    P->Dialogs.Answer(sim::DialogAnswer{EFI_SUCCESS, *Case.MenuChoice});
  }
  // Comes before StartDriver, so the services a case adds or removes are settled before the driver
  // can look for them.
  Case.Arrange(*P);
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  std::optional<sim::ResetRecord> Reset = P->Recover(Case.Trigger, kRequest);

  ASSERT_TRUE(Reset) << P->Sim.Log.Dump();
  EXPECT_EQ(Reset->Type, EfiResetCold);
  EXPECT_EQ(P->AgentStarts.size(), Case.AgentStarts);
  EXPECT_EQ(P->RecoveryStatus(), Case.Status);
  std::optional<std::vector<UINT8>> Log = P->InfoLog();
  ASSERT_TRUE(Log);
  const UINT32 Stage = ReadUnaligned32(Log->data() + 44);
  // Without a recorded stage the four filler bytes are still there and read as 0xEEEEEEEE, so an
  // untouched field is told apart from a written zero.
  EXPECT_EQ(Stage, Case.Stage.value_or(0xEEEEEEEE));
  std::vector<std::u16string> FailureLines;
  // If several failure screens were shown, the last one is kept and compared.
  for (const sim::DialogScreen &Screen : P->Dialogs.Screens()) {
    if (Screen.Title == u"KX Tidemark Failed") {
      FailureLines = Screen.LineTexts();
    }
  }
  if (Case.ScreenLine.empty()) {
    EXPECT_TRUE(FailureLines.empty());
  } else {
    ASSERT_FALSE(FailureLines.empty()) << P->Sim.Log.Dump();
    EXPECT_EQ(FailureLines[0], u"Execution Status: " + Case.ScreenLine);
  }
  EXPECT_EQ(P->Services.LocalStarts.size(), Case.LauncherCalls);
  // The launcher must get the trigger and all 32 request bytes as the caller gave them. The loop
  // does nothing when it was not called, which is why the count is checked first.
  for (const auto &[Trigger, Data] : P->Services.LocalStarts) {
    EXPECT_EQ(Trigger, Case.Trigger);
    EXPECT_EQ(Data, std::vector<UINT8>(kRequest, kRequest + 32)) << "the caller's request data";
  }
  const SeenMessage *End = P->LastMessageOf(FIRMWARE_RECOVERY_RUN_ENDED);
  ASSERT_NE(End, nullptr) << "the end-of-run notice goes out on every outcome";
  EXPECT_EQ(SourceKindOf(*End), Case.SourceKind);
  EXPECT_EQ(End->Record.TriggerKind, Case.Trigger);
  // The notice precedes whatever is written or shown.
  const long StatusWrite = P->Sim.Log.Find("SetVariable", "OsRecoveryStatus");
  const long Screen = P->Sim.Log.Find("Dialog", "KX Tidemark Failed");
  long LastSmm = -1;
  // Finds the last message to the firmware. If that one comes before the status write and the
  // screen, all the others do too.
  for (long Index = 0; Index < static_cast<long>(P->Sim.Log.Entries().size()); Index++) {
    if (P->Sim.Log.Entries()[Index].Kind == "SmmMessage") {
      LastSmm = Index;
    }
  }
  // A negative position means the event never happened. A successful agent start records no status
  // and shows no failure screen, so there is no order to check.
  if (StatusWrite >= 0) {
    EXPECT_LT(LastSmm, StatusWrite);
  }
  if (Screen >= 0) {
    EXPECT_LT(LastSmm, Screen);
  }
}

void InstallLauncher(RunPlatform &Platform, EFI_STATUS Answer) {
  // The answer is set before the protocol is installed, so the launcher never exists with an
  // answer left from elsewhere.
  Platform.Services.LocalAnswer = Answer;
  ASSERT_EQ(Platform.Services.Install(LOCAL_RECOVERY_PROTOCOL_GUID), EFI_SUCCESS);
}

void RemoveSettingsService(RunPlatform &Platform) {
  for (EFI_HANDLE Handle : Platform.Sim.Boot().Protocols.HandlesWith(RECOVERY_SETTINGS_PROTOCOL_GUID)) {
    VOID *Interface = Platform.Sim.Boot().Protocols.Interface(Handle, RECOVERY_SETTINGS_PROTOCOL_GUID);
    // Uninstalling needs the very interface pointer that was installed on the handle, which is why
    // it is looked up first.
    ASSERT_EQ(
        Platform.Sim.BootServices()->UninstallProtocolInterface(Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, Interface),
        EFI_SUCCESS);
  }
}

// The source kind in the end-of-run notice when no candidate was picked. It lies outside the kinds
// the candidates use: 0 for the network, 1 for the embedded device and 3 for the local drive.
constexpr UINT32 kNone = 4;

// The recorded status is the low part of the firmware status, while the internal-error screens
// show it whole. EFI_OUT_OF_RESOURCES, for instance, is 8000000000000009 on the screen and 0x09 in
// the variable. The codes from 0x0F to 0x11 have a sentence of their own instead. Cases without a
// stage either succeed or fail at a point that records none, such as missing settings.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunOutcomeTest,
    ::testing::Values(OutcomeCase{.Name = "AgentStartedAndReturned",
                                  .Trigger = TriggerApplication,
                                  .Arrange = [](RunPlatform &P) { P.PublishStandardAgent(SourceLocalDrive, 3); },
                                  .Status = std::nullopt,
                                  .Stage = std::nullopt,
                                  .ScreenLine = u"",
                                  .LauncherCalls = 0,
                                  .SourceKind = SourceLocalDrive,
                                  .AgentStarts = 1},
                      OutcomeCase{.Name = "NoManifestInModeNetworkSkipsTheLauncher",
                                  .Trigger = TriggerBulwark,
                                  .MenuChoice = 0,
                                  .Arrange = [](RunPlatform &P) { InstallLauncher(P, EFI_SUCCESS); },
                                  .Status = 0x0F,
                                  .Stage = 1,
                                  .ScreenLine = u"There was an error finding any valid manifest.",
                                  .LauncherCalls = 0,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "NoManifestWithTheEmbeddedDeviceActiveSkipsTheLauncher",
                                  .Trigger = TriggerApplication,
                                  .Arrange =
                                      [](RunPlatform &P) {
                                        // The launcher is there and would succeed, so a count of
                                        // zero calls proves that it was passed over and not merely
                                        // absent.
                                        InstallLauncher(P, EFI_SUCCESS);
                                        // The device counts as active unless a test says
                                        // otherwise, and an active one rules the launcher out.
                                        ASSERT_EQ(P.Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
                                      },
                                  .Status = 0x0F,
                                  .Stage = 1,
                                  .ScreenLine = u"There was an error finding any valid manifest.",
                                  .LauncherCalls = 0,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "NoManifestInModeAllHandsOverToTheLauncher",
                                  .Trigger = TriggerApplication,
                                  .Arrange = [](RunPlatform &P) { InstallLauncher(P, EFI_SUCCESS); },
                                  .Status = 0,
                                  .Stage = 1,
                                  .ScreenLine = u"",
                                  .LauncherCalls = 1,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "NoManifestInModeLocalHandsOverToTheLauncher",
                                  .Trigger = TriggerUser,
                                  .MenuChoice = 1,
                                  .Arrange = [](RunPlatform &P) { InstallLauncher(P, EFI_SUCCESS); },
                                  .Status = 0,
                                  .Stage = 1,
                                  .ScreenLine = u"",
                                  .LauncherCalls = 1,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "LauncherMissing",
                                  .Trigger = TriggerApplication,
                                  .Arrange = [](RunPlatform &) {},
                                  .Status = 0x10,
                                  .Stage = 1,
                                  .ScreenLine = u"No recovery source was found.",
                                  .LauncherCalls = 0,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "LauncherFindsNothing",
                                  .Trigger = TriggerApplication,
                                  .Arrange = [](RunPlatform &P) { InstallLauncher(P, EFI_NOT_FOUND); },
                                  .Status = 0x10,
                                  .Stage = 1,
                                  .ScreenLine = u"No recovery source was found.",
                                  .LauncherCalls = 1,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "LauncherFails",
                                  .Trigger = TriggerApplication,
                                  .Arrange = [](RunPlatform &P) { InstallLauncher(P, EFI_DEVICE_ERROR); },
                                  .Status = 0x11,
                                  .Stage = 1,
                                  .ScreenLine = u"Local recovery failed to launch.",
                                  .LauncherCalls = 1,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "SettingsServiceMissing",
                                  .Trigger = TriggerBulwark,
                                  .MenuChoice = 0,
                                  .Arrange = [](RunPlatform &P) { RemoveSettingsService(P); },
                                  .Status = 0x0E,
                                  .Stage = std::nullopt,
                                  .ScreenLine = u"KX Internal Error - 800000000000000e",
                                  .LauncherCalls = 0,
                                  .SourceKind = kNone,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "StagingFailsOnTheOnlyCandidate",
                                  .Trigger = TriggerBulwark,
                                  .MenuChoice = 1,
                                  .Arrange = [](RunPlatform &P) { P.PublishStandardAgent(SourceLocalDrive, 3, true); },
                                  .Status = 0x10,
                                  .Stage = 2,
                                  .ScreenLine = u"No recovery source was found.",
                                  .LauncherCalls = 0,
                                  .SourceKind = SourceLocalDrive,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "ImageSettingsFail",
                                  .Trigger = TriggerApplication,
                                  .Arrange =
                                      [](RunPlatform &P) {
                                        P.PublishStandardAgent(SourceLocalDrive, 3);
                                        // The agent's own settings still work, so a candidate is
                                        // found and picked before this failure. That is why the
                                        // notice names the local drive.
                                        P.Settings.Image.Status = EFI_DEVICE_ERROR;
                                      },
                                  .Status = 0x07,
                                  .Stage = std::nullopt,
                                  .ScreenLine = u"KX Internal Error - 8000000000000007",
                                  .LauncherCalls = 0,
                                  .SourceKind = SourceLocalDrive,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "AgentConfigurationFails",
                                  .Trigger = TriggerApplication,
                                  .Arrange =
                                      [](RunPlatform &P) {
                                        P.PublishStandardAgent(SourceLocalDrive, 3);
                                        // This is the fourth of the seven variables, so the
                                        // configuration breaks off halfway, and the agent must not
                                        // be started with a partial one.
                                        P.Sim.Variables.FailSetVariable(u"OsRecoveryImageSign", EFI_OUT_OF_RESOURCES);
                                      },
                                  .Status = 0x09,
                                  .Stage = 4,
                                  .ScreenLine = u"KX Internal Error - 8000000000000009",
                                  .LauncherCalls = 0,
                                  .SourceKind = SourceLocalDrive,
                                  .AgentStarts = 0},
                      OutcomeCase{.Name = "LoadOptionCannotBePrepared",
                                  .Trigger = TriggerApplication,
                                  .Arrange =
                                      [](RunPlatform &P) {
                                        P.PublishStandardAgent(SourceLocalDrive, 3);
                                        // The failure is armed from a hook just before the load
                                        // option is built. Armed at once, it would hit the first
                                        // allocation of the run, long before this stage.
                                        P.BeforeLoadOption = [&P] { P.Sim.Memory.FailAllocation(1); };
                                      },
                                  .Status = 0x02,
                                  .Stage = 5,
                                  .ScreenLine = u"KX Internal Error - 8000000000000002",
                                  .LauncherCalls = 0,
                                  .SourceKind = SourceLocalDrive,
                                  .AgentStarts = 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ----- candidates, budget and the embedded device

TEST_F(RunTest, TwoCandidatesThatFailStagingAreWipedAndTheThirdIsBooted) {
  ASSERT_EQ(P->Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  // With the device inactive its agent is still a candidate, but the chosen agent is not copied
  // onto it.
  P->Services.DeviceActive = FALSE; // a source, but not the device the recovery keeps up to date
  // The versions 30, 20 and 10 fix the order of the attempts, highest first, whatever the source.
  // The flag makes staging fail for the first two.
  P->PublishStandardAgent(SourceEmbeddedDevice, 30, true);
  P->PublishStandardAgent(SourceLocalDrive, 20, true);
  P->PublishStandardAgent(SourceNetwork, 10);
  P->PutInfoLog(InfoLogPattern());
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  ASSERT_TRUE(P->Recover(TriggerApplication, kRequest));

  ASSERT_EQ(P->AgentStarts.size(), 1u) << P->Sim.Log.Dump();
  // Nothing of the two failed candidates is left beside the third one's files.
  EXPECT_EQ(P->AgentStarts[0].Files,
            (std::vector<std::u16string>{u"recovery.mft", u"recovery.sig", u"efi/", u"efi/boot/",
                                         u"efi/boot/bootx64.efi", u"agent/", u"agent/payload-0-10.bin"}));
  EXPECT_EQ(SourceKindOf(*P->LastMessageOf(FIRMWARE_RECOVERY_RUN_ENDED)), static_cast<UINT32>(SourceNetwork));
  std::optional<std::vector<UINT8>> Log = P->InfoLog();
  ASSERT_TRUE(Log);
  EXPECT_EQ((*Log)[0], 3);
  // Three entries of six bytes in the order tried: version 30 from source 1, version 20 from
  // source 3 and version 10 from source 0.
  EXPECT_EQ((std::vector<UINT8>(Log->begin() + 1, Log->begin() + 19)),
            (std::vector<UINT8>{30, 0, 1, 0, 0, 0, 20, 0, 3, 0, 0, 0, 10, 0, 0, 0, 0, 0}));
  // Stage 2 is the failed staging. The success of the third candidate does not clear it, though no
  // status is written.
  EXPECT_EQ(ReadUnaligned32(Log->data() + 44), 2u) << "the failed stagings stay recorded";
  EXPECT_FALSE(P->RecoveryStatus());
}

// The RAM disk's volume stops opening once the first candidate's payload is being fetched, so
// the wipe after its failed staging fails.
VOID BreakRamDiskOnPayload(RecoveryDownloadScript *, const CHAR8 *Url) {
  // The download hook gets no context of the test's, so the platform is reached through its static
  // pointer.
  RunPlatform &P = *RunPlatform::Current;
  // The name holds source 0 and version 30, so only the newest candidate's payload triggers the
  // fault. The downloads before it must pass, or the disk would break before staging had put
  // anything on it.
  if (std::string(Url).find("payload-0-30") == std::string::npos) {
    return;
  }
  for (EFI_HANDLE Handle : P.Sim.Boot().Protocols.HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
    // A handle may carry the file-system protocol without a volume of this storage stack; those
    // are skipped.
    if (sim::MemoryVolume *Volume = P.Storage.Volumes.VolumeOn(Handle)) {
      Volume->FailNext(sim::FileOperation::OpenVolume, u"", EFI_DEVICE_ERROR);
    }
  }
}

TEST_F(RunTest, AWipeThatFailsEndsTheFallbackAtOnce) {
  ASSERT_EQ(P->Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS); // active: no launcher
  P->PublishStandardAgent(SourceNetwork, 30, true);
  // This older agent is sound and would boot, so an empty list of starts can only mean that the
  // run gave up after the wipe.
  P->PublishStandardAgent(SourceLocalDrive, 20);
  P->Downloads.BeforeDownload = BreakRamDiskOnPayload;
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  ASSERT_TRUE(P->Recover(TriggerApplication, kRequest));

  EXPECT_TRUE(P->AgentStarts.empty()) << "the older candidate is not tried on an unwiped disk";
  // The same status as for a missing manifest, although a manifest was found: the failed wipe ends
  // the run before another candidate can be tried.
  EXPECT_EQ(P->RecoveryStatus(), std::optional<UINT32>(0x0F));
  EXPECT_EQ(SourceKindOf(*P->LastMessageOf(FIRMWARE_RECOVERY_RUN_ENDED)), static_cast<UINT32>(SourceNetwork));
}

TEST_F(RunTest, AnExhaustedRetryBudgetIsKeptAndTheLauncherIsNotTried) {
  // The limit is a field inside the flags, so the 1 is shifted to its place; the first failed
  // attempt already uses it up.
  P->Settings.ConfigFlags = 1ULL << RECOVERY_CONFIG_FAILED_LIMIT_SHIFT; // one failed attempt a boot
  // The loader can be fetched but the second file cannot, so the attempt fails during the
  // download, after the manifest was accepted.
  P->PublishAgent(SourceNetwork, 5, {{AgentLoaderPath, AgentLoaderBytes()}, {"agent\\gone.bin", "x", false, true}});
  // A launcher that would succeed is on hand, so the empty list of starts further down shows that
  // the budget's status is final and is not replaced by a local recovery.
  P->Services.LocalAnswer = EFI_SUCCESS;
  ASSERT_EQ(P->Services.Install(LOCAL_RECOVERY_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  std::optional<sim::ResetRecord> Reset = P->Recover(TriggerApplication, kRequest);

  ASSERT_TRUE(Reset);
  EXPECT_EQ(Reset->Type, EfiResetCold) << "Ok leaves the recovery to the cold reset";
  EXPECT_EQ(P->RecoveryStatus(), std::optional<UINT32>(0x12));
  EXPECT_TRUE(P->Services.LocalStarts.empty());
  EXPECT_TRUE(P->AgentStarts.empty());
  const sim::DialogScreen &Screen = P->Dialogs.Screens().back();
  EXPECT_EQ(Screen.Title, std::optional<std::u16string>(u"KX Tidemark Failed"));
  // Stops the test here if a line is missing, since the checks below index the first two.
  ASSERT_GE(Screen.LineTexts().size(), 2u);
  EXPECT_EQ(Screen.LineTexts()[0],
            u"Execution Status: Multiple attempts to download files from the network have failed.\r\n\r\nThe system "
            u"must restart before attempting the recovery again.");
  EXPECT_EQ(Screen.LineTexts()[1], u"Select \"OK\" to continue or \"Cancel\" to end the recovery process.");
  EXPECT_EQ(Screen.Options.size(), 2u) << "Ok and Cancel";
  EXPECT_EQ(SourceKindOf(*P->LastMessageOf(FIRMWARE_RECOVERY_RUN_ENDED)), static_cast<UINT32>(SourceNetwork));
}

TEST_F(RunTest, CancelOnTheRetryScreenCancelsTheRecovery) {
  P->Settings.ConfigFlags = 1ULL << RECOVERY_CONFIG_FAILED_LIMIT_SHIFT;
  P->PublishAgent(SourceNetwork, 5, {{AgentLoaderPath, AgentLoaderBytes()}, {"agent\\gone.bin", "x", false, true}});
  // The service that carries out the cancellation. The count of its calls is checked below, so the
  // button must do more than close the screen.
  ASSERT_EQ(P->Services.Install(RECOVERY_CANCEL_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);
  // Set as the default, so it holds for whichever dialog comes up and no count of earlier screens
  // is needed.
  P->Dialogs.SetDefaultAnswer(sim::DialogAnswer{EFI_SUCCESS, 0x02}); // the Cancel button

  std::optional<sim::ResetRecord> Reset = P->Recover(TriggerApplication, kRequest);

  ASSERT_TRUE(Reset);
  // A cancelled recovery ends in a warm reset, unlike the cold one after Ok, so the type tells
  // which way the run went.
  EXPECT_EQ(Reset->Type, EfiResetWarm);
  EXPECT_EQ(P->Services.Cancels, 1);
  EXPECT_EQ(P->CodesSent().back(), FIRMWARE_RECOVERY_CANCELLED);
}

TEST_F(RunTest, AnAgentFromElsewhereIsCopiedOntoTheActiveEmbeddedDevice) {
  ASSERT_EQ(P->Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  // Published on the local drive while the embedded device is active: the copy is made only when
  // the agent comes from another source.
  P->PublishStandardAgent(SourceLocalDrive, 9);
  P->PutInfoLog(InfoLogPattern());
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  ASSERT_TRUE(P->Recover(TriggerApplication, kRequest));

  ASSERT_EQ(P->AgentStarts.size(), 1u) << P->Sim.Log.Dump();
  // The order shows how the device was updated. The protected folder and its parents were never
  // removed and so come first, and the new files follow in the order they were copied.
  EXPECT_EQ(P->Embedded.Walk(),
            (std::vector<std::u16string>{u"efi/", u"efi/kx/", u"efi/kx/devfw/", u"efi/kx/devfw/firmware.bin",
                                         u"efi/boot/", u"efi/boot/bootx64.efi", u"recovery.mft", u"recovery.sig",
                                         u"agent/", u"agent/payload-3-9.bin"}))
      << "the old agent is gone, the protected folder stays";
  auto Version = P->Sim.Variables.Get(u"OsRecoveryAgentVer", OS_RECOVERY_VARIABLE_GUID);
  ASSERT_TRUE(Version);
  // The version as a 16-bit number, lowest byte first.
  EXPECT_EQ(Version->Data, (std::vector<UINT8>{9, 0}));
  EXPECT_EQ((*P->InfoLog())[40], 1) << "EmbeddedUpdated";
}

TEST_F(RunTest, AnAgentFromTheEmbeddedDeviceItselfIsNotCopiedBack) {
  ASSERT_EQ(P->Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  P->PublishStandardAgent(SourceEmbeddedDevice, 11);
  // Taken after publishing, which itself puts files on the device, so that any later difference
  // would come from the run.
  const std::vector<std::u16string> Before = P->Embedded.Walk();
  P->PutInfoLog(InfoLogPattern());
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  ASSERT_TRUE(P->Recover(TriggerApplication, kRequest));

  ASSERT_EQ(P->AgentStarts.size(), 1u);
  EXPECT_EQ(P->Embedded.Walk(), Before);
  auto Version = P->Sim.Variables.Get(u"OsRecoveryAgentVer", OS_RECOVERY_VARIABLE_GUID);
  ASSERT_TRUE(Version);
  // The version is recorded even though nothing was copied, because the device already holds this
  // agent.
  EXPECT_EQ(Version->Data, (std::vector<UINT8>{11, 0}));
  // The filler is still there: the run sets this byte only when it has updated the device and does
  // not write a zero otherwise.
  EXPECT_EQ((*P->InfoLog())[40], 0xEE);
}

TEST_F(RunTest, TheFirmwareMayResetAtTheEndOfRunNotice) {
  // The firmware asks for the reset in its answer to a notice. With no agent published the run
  // would otherwise go on to record a failure, so the missing status shows that it stopped right
  // there.
  P->SmmResetRequest = 1;
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  std::optional<sim::ResetRecord> Reset = P->Recover(TriggerApplication, kRequest);

  ASSERT_TRUE(Reset);
  EXPECT_EQ(Reset->Type, EfiResetCold);
  EXPECT_FALSE(P->RecoveryStatus()) << "the reset came before anything was recorded";
  EXPECT_EQ(P->CodesSent().back(), FIRMWARE_RECOVERY_RUN_ENDED);
}

TEST_F(RunTest, TheHandOverClosesTheReadyToBootTriggers) {
  // An administrator's request armed through the variables runs at ReadyToBoot; the agent's boot
  // signals ReadyToBoot again, which must not start a second recovery.
  P->Sim.Variables.Put(u"OsRecoveryNeeded", OS_RECOVERY_VARIABLE_GUID, 7, {1});
  // A status of zero stands beside the armed request when the driver starts, so the checks below
  // cover a run begun from the stored variables alone.
  P->Sim.Variables.Put(u"OsRecoveryStatus", OS_RECOVERY_VARIABLE_GUID, 7, {0, 0, 0, 0});
  P->PublishStandardAgent(SourceLocalDrive, 4);
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  // Recover is not called here. The driver has to start the run by itself when the event group is
  // signalled, and the simulator returns once a reset ends it.
  std::optional<sim::ResetRecord> Reset =
      P->Sim.RunUntilReset([&] { P->Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); });

  ASSERT_TRUE(Reset) << P->Sim.Log.Dump();
  EXPECT_EQ(P->AgentStarts.size(), 1u);
  // The agent's start count alone would miss a second recovery that failed early, so the start
  // notices are counted too.
  size_t Started = 0;
  for (UINT8 Code : P->CodesSent()) {
    Started += Code == FIRMWARE_RECOVERY_RUN_STARTED ? 1 : 0;
  }
  EXPECT_EQ(Started, 1u);
  auto Managed = P->Sim.Variables.Get(u"OsRecoveryManaged", AGENT_CONFIGURATION_VARIABLE_GUID);
  ASSERT_TRUE(Managed);
  // The value 1 marks the run as asked for by an administrator, which the agent learns from this
  // variable.
  EXPECT_EQ(Managed->Data, std::vector<UINT8>{1});
}

TEST_F(RunTest, TheAgentsLoadOptionIsItsLoaderOnTheRamDisk) {
  P->PublishStandardAgent(SourceLocalDrive, 4);
  ASSERT_EQ(P->StartDriver(), EFI_SUCCESS);

  // A boot failure is neither an application's request nor a managed one, which the last check of
  // this test relies on.
  ASSERT_TRUE(P->Recover(TriggerBootFailure, kRequest));

  ASSERT_EQ(P->AgentStarts.size(), 1u);
  const std::vector<UINT8> &Option = *P->AgentStarts[0].BootOption;
  // A load option begins with 32 bits of attributes, of which bit 0 marks it active.
  EXPECT_EQ(ReadUnaligned32(Option.data()), 1u) << "active";
  const std::u16string Description = u"\\efi\\boot\\bootx64.efi";
  // The description starts at byte 6, behind four bytes of attributes and two of path length. It
  // is UTF-16, so its byte count is twice its length.
  EXPECT_EQ(std::memcmp(Option.data() + 6, Description.data(), Description.size() * 2), 0);
  // The path ends in the loader's file node behind the RAM disk's hard-drive node.
  const std::u16string Node = u"\\efi\\boot\\bootx64.efi";
  const auto *Bytes = reinterpret_cast<const char *>(Option.data());
  const std::string Haystack(Bytes, Option.size());
  // The description holds the same text as the file node, so the search must start behind it. With
  // 21 characters and a terminator that is 6 + 22 * 2, byte 50; from an earlier start the
  // description itself would be found and the check would prove nothing about the path.
  EXPECT_NE(Haystack.find(std::string(reinterpret_cast<const char *>(Node.data()), Node.size() * 2),
                          6 + (Description.size() + 1) * 2),
            std::string::npos);
  // The agent gets its settings through the variables, so nothing is passed along with the load
  // option.
  EXPECT_TRUE(P->AgentStarts[0].LoadOptions.empty());
  EXPECT_FALSE(P->Sim.Variables.Exists(u"OsRecoveryTriggerFlags", AGENT_CONFIGURATION_VARIABLE_GUID))
      << "neither managed nor an application's request";
}

} // namespace
} // namespace run_test
