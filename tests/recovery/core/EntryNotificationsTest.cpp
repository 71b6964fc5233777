// What the started driver does at End-of-DXE and when outside services appear: the request-data
// fetch over the SMM channel, the armed-marker check, the post-settings services, the protected
// labels and the boot-order tidying. Protocol notifications answer only installations made after
// the driver started; a service that is there already is used at once or not at all.
#include <gtest/gtest.h>

#include <numeric>

#include "RecoveryDriverTest.h"
#include "RecoveryRunDouble.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoverySettings.h"
#include "platform/services/RecoveryStartupServices.h"
#include "platform/services/VolumePolicy.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "recovery/core/RecoveryState.h"
#include "recovery/core/RequestDataFetch.h"

namespace {

// Each test sets up variables and service doubles, starts the driver, then signals an event group
// or installs a service and looks at what the doubles recorded. The order of those steps is what
// is being tested: moving an installation across StartDriver changes which path the driver takes.
class EntryNotificationsTest : public RecoveryDriverTest {
protected:
  EFI_STATUS InstallMarker(const EFI_GUID &Guid) {
    EFI_HANDLE Handle = nullptr;
    return gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, nullptr);
  }
  // The 32 bytes run from 0xA0 to 0xBF without repeating, so a copy that is shifted, cut short or
  // left at zero cannot compare equal.
  std::vector<UINT8> Pattern() {
    std::vector<UINT8> Bytes(32);
    std::iota(Bytes.begin(), Bytes.end(), UINT8{0xA0});
    return Bytes;
  }
  EFI_STATUS InstallSettings() {
    EFI_HANDLE Handle = nullptr;
    return InstallRecoverySettingsStandIn(gBS, &Settings, &Handle);
  }
  // Zeroed by default, so no configuration flag is set unless a test sets it.
  RecoverySettingsScript Settings{};
};

TEST_F(EntryNotificationsTest, TheRequestDataIsFetchedAtEndOfDxeAndTravelsWithTheDriversRecoveries) {
  FetchAnswer = Pattern();
  // Recovery is enabled in KxVex and, with the next line, asked for, so that ReadyToBoot starts a
  // run which can carry the fetched data.
  PutKxVex({1, 0, 0, 0});
  PutRecoveryNeeded();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Records.empty()) << "nothing is fetched before End-of-DXE";

  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // Exactly one firmware call, the fetch. Comparing the whole list also catches an unexpected
  // second request.
  ASSERT_EQ(CodesSent(), std::vector<UINT8>{FIRMWARE_FETCH_REQUEST_DATA});
  EXPECT_EQ(Records[0].Tpl, TPL_CALLBACK) << "the End-of-DXE handler's level";
  const RecoveryEventRecord Empty{};
  EXPECT_EQ(std::memcmp(&Records[0].Record, &Empty, sizeof(Empty)), 0) << "the fetch sends a zeroed record";

  // ReadyToBoot has to come after End-of-DXE here, since the run can only carry data that is
  // already fetched. The same 32 bytes must reach both the run itself and the record sent to the
  // firmware.
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ASSERT_EQ(gRecoveryRuns.size(), 1u);
  EXPECT_EQ(gRecoveryRuns[0].RequestData, Pattern());
  const SeenRecord *Requested = LastRecordOf(FIRMWARE_RECOVERY_REQUESTED);
  ASSERT_NE(Requested, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Requested->Record.RecoveryRequestData, Requested->Record.RecoveryRequestData + 32),
            Pattern());
  EXPECT_EQ(Requested->Tpl, TPL_CALLBACK) << "asked from the ReadyToBoot handler, before the run lowers the TPL";
}

TEST_F(EntryNotificationsTest, TheEarlyFetchMarkerFetchesAtEntry) {
  FetchAnswer = Pattern();
  // The marker has to be there before the driver starts, as it moves the fetch from the End-of-DXE
  // handler into the entry point.
  ASSERT_EQ(InstallMarker(EARLY_FETCH_MARKER_GUID), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(CodesSent(), std::vector<UINT8>{FIRMWARE_FETCH_REQUEST_DATA});
  EXPECT_EQ(std::vector<UINT8>(RecoveryRequestData, RecoveryRequestData + 32), Pattern());
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // The list still holds a single code after End-of-DXE, so the early fetch replaces the later one
  // and does not add to it.
  EXPECT_EQ(CodesSent(), std::vector<UINT8>{FIRMWARE_FETCH_REQUEST_DATA}) << "fetched once";
}

// One answer from the SMM side: the size it reports, its status, what the fetch returns, and
// whether the 32 bytes reach RecoveryRequestData.
struct FetchCase {
  const char *Name;
  friend void PrintTo(const FetchCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT32 AnswerSize;
  EFI_STATUS SmmStatus;
  EFI_STATUS Expected;
  bool Copied;
};

class FetchAnswerTest : public EntryNotificationsTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchAnswerTest, OnlyAFullSizeSuccessfulAnswerIsTaken) {
  const FetchCase &Case = GetParam();
  FetchAnswer = Pattern();
  FetchAnswerSize = Case.AnswerSize;
  SmmAnswer = Case.SmmStatus;
  // The fetch is called directly, without starting the driver, so its own status can be checked.
  EXPECT_EQ(FetchRecoveryRequestData(), Case.Expected);
  // A rejected answer must leave the buffer at zero even though the pattern was on offer. This
  // relies on RecoveryRequestData being zero when the test begins.
  std::vector<UINT8> Expected = Case.Copied ? Pattern() : std::vector<UINT8>(32, 0);
  EXPECT_EQ(std::vector<UINT8>(RecoveryRequestData, RecoveryRequestData + 32), Expected);
}

// Only a size of 39 is accepted: 38 and 40 both give EFI_BAD_BUFFER_SIZE, so a longer answer is
// not trimmed to fit. In the last case the size is right and the SMM side's own error is returned
// unchanged.
INSTANTIATE_TEST_SUITE_P(Sizes, FetchAnswerTest,
                         ::testing::Values(FetchCase{"FullSize", 39, EFI_SUCCESS, EFI_SUCCESS, true},
                                           FetchCase{"OneShort", 38, EFI_SUCCESS, EFI_BAD_BUFFER_SIZE, false},
                                           FetchCase{"OneLong", 40, EFI_SUCCESS, EFI_BAD_BUFFER_SIZE, false},
                                           FetchCase{"Refused", 39, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, false}),
                         CaseName);

TEST_F(EntryNotificationsTest, TheArmedMarkMissingAtEndOfDxeTravelsInLaterRecords) {
  PutKxVex({1, 0, 0, 0});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Neither the platform mode bit nor a pending trigger was set, so no armed marker exists when
  // this event makes the driver look for one.
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // The recovery is started through the published protocol, which shows that the finding is
  // remembered and goes into records sent after the check.
  ASSERT_EQ(RecoveryProtocol()->StartRecovery(TriggerApplication, nullptr), EFI_SUCCESS);
  const SeenRecord *Requested = LastRecordOf(FIRMWARE_RECOVERY_REQUESTED);
  ASSERT_NE(Requested, nullptr);
  EXPECT_EQ(Requested->Record.ArmedMarkerMissing, 1);
}

TEST_F(EntryNotificationsTest, AnArmedMarkerAtEndOfDxeLeavesTheMarkClear) {
  // The platform mode bit together with the needed recovery makes the driver install the armed
  // marker at entry. The handle count below confirms that it is there before End-of-DXE, when the
  // check runs.
  SetPlatformModeBit(true);
  PutKxVex({1, 0, 0, 0});
  PutRecoveryNeeded();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(HandlesWith(RECOVERY_ARMED_MARKER_GUID), 1u);
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  const SeenRecord *Requested = LastRecordOf(FIRMWARE_RECOVERY_REQUESTED);
  ASSERT_NE(Requested, nullptr);
  EXPECT_EQ(Requested->Record.ArmedMarkerMissing, 0);
}

// Needed and Pending are two separate ways for a recovery to be due. InstalledBeforeEntry picks
// the path: settings found by the entry point, or settings announced by a notification later.
struct SettingsCase {
  const char *Name;
  friend void PrintTo(const SettingsCase &Case, std::ostream *Out) { *Out << Case.Name; }
  bool Needed;
  bool Pending;
  bool InstalledBeforeEntry;
  UINT64 ConfigFlags;
  std::vector<std::string> RunsAtEntry;
  std::vector<std::string> RunsAfterInstall;
};

class PostSettingsTest : public EntryNotificationsTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(PostSettingsTest, ThePostSettingsServicesRunWhenTheFlagsAskAndARecoveryIsDue) {
  const SettingsCase &Case = GetParam();
  // Both services are installed before the driver starts in every case, so when none of them runs,
  // the cause is the settings or the missing recovery, not an absent service.
  ASSERT_EQ(Services.Install(POST_SETTINGS_SERVICE_A_GUID), EFI_SUCCESS);
  ASSERT_EQ(Services.Install(POST_SETTINGS_SERVICE_B_GUID), EFI_SUCCESS);
  if (Case.Needed) {
    PutRecoveryNeeded();
  }
  if (Case.Pending) {
    PutPendingTrigger({TriggerUser});
  }
  // The flags are set before either installation below, because the driver may read them as soon
  // as the settings appear.
  Settings.ConfigFlags = Case.ConfigFlags;
  if (Case.InstalledBeforeEntry) {
    ASSERT_EQ(InstallSettings(), EFI_SUCCESS);
  }
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(Services.PostSettingsRuns, Case.RunsAtEntry);
  // LastCallTpl means something only if a service was called, hence the check for an expected run
  // first.
  if (!Case.RunsAtEntry.empty()) {
    EXPECT_EQ(Services.LastCallTpl, TPL_APPLICATION) << "run straight from the entry point";
  }
  // Forgets the runs made at entry, so that the next comparison sees only what the later
  // installation caused.
  Services.PostSettingsRuns.clear();
  // Settings that were there from the start are not installed again; for those cases the list must
  // simply stay empty.
  if (!Case.InstalledBeforeEntry) {
    ASSERT_EQ(InstallSettings(), EFI_SUCCESS);
  }
  EXPECT_EQ(Services.PostSettingsRuns, Case.RunsAfterInstall);
  if (!Case.RunsAfterInstall.empty()) {
    EXPECT_EQ(Services.LastCallTpl, TPL_NOTIFY) << "the settings notification's level";
  }
}

// Order matters in this comparison: service A has to run before service B.
const std::vector<std::string> AThenB{"A", "B"};
const std::vector<std::string> None{};

// Cases differ from a running neighbour in as little as possible. FlagClear is ThereAtEntry with
// 0x08 instead of 0x10, so some other flag being set is not enough. NoRecoveryDue is
// InstalledLater without the needed recovery. PendingTriggerOnly swaps that recovery for a pending
// trigger and still runs both services.
INSTANTIATE_TEST_SUITE_P(Settings, PostSettingsTest,
                         ::testing::Values(SettingsCase{.Name = "ThereAtEntry",
                                                        .Needed = true,
                                                        .Pending = false,
                                                        .InstalledBeforeEntry = true,
                                                        .ConfigFlags = 0x10,
                                                        .RunsAtEntry = AThenB,
                                                        .RunsAfterInstall = None},
                                           SettingsCase{.Name = "InstalledLater",
                                                        .Needed = true,
                                                        .Pending = false,
                                                        .InstalledBeforeEntry = false,
                                                        .ConfigFlags = 0x10,
                                                        .RunsAtEntry = None,
                                                        .RunsAfterInstall = AThenB},
                                           SettingsCase{.Name = "PendingTriggerOnly",
                                                        .Needed = false,
                                                        .Pending = true,
                                                        .InstalledBeforeEntry = false,
                                                        .ConfigFlags = 0x10,
                                                        .RunsAtEntry = None,
                                                        .RunsAfterInstall = AThenB},
                                           SettingsCase{.Name = "FlagClear",
                                                        .Needed = true,
                                                        .Pending = false,
                                                        .InstalledBeforeEntry = true,
                                                        .ConfigFlags = 0x08,
                                                        .RunsAtEntry = None,
                                                        .RunsAfterInstall = None},
                                           SettingsCase{.Name = "NoRecoveryDue",
                                                        .Needed = false,
                                                        .Pending = false,
                                                        .InstalledBeforeEntry = false,
                                                        .ConfigFlags = 0x10,
                                                        .RunsAtEntry = None,
                                                        .RunsAfterInstall = None}),
                         CaseName);

TEST_F(EntryNotificationsTest, TheLabelsAreRegisteredAtEntryOrWhenTheServiceAppears) {
  const std::vector<std::pair<std::u16string, UINTN>> Both{{u"KX_AED", 7}, {u"TM_AED", 7}};
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // With no label service present the driver still starts successfully and registers nothing; the
  // labels wait for the notification.
  EXPECT_TRUE(Services.Labels.empty());
  ASSERT_EQ(Services.Install(PROTECTED_LABEL_PROTOCOL_GUID), EFI_SUCCESS);
  // Both labels are registered by the time the installation returns, in this order and with these
  // values.
  EXPECT_EQ(Services.Labels, Both);
  EXPECT_EQ(Services.LastCallTpl, TPL_CALLBACK) << "the label notification's level";
}

TEST_F(EntryNotificationsTest, ALabelServiceThereAtEntryIsUsedAtOnceAndNotAgain) {
  ASSERT_EQ(Services.Install(PROTECTED_LABEL_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(Services.Labels.size(), 2u);
  // The second installation would trigger a notification if one existed. The count staying at 2
  // instead of growing to 4 shows that finding the service at entry takes the place of waiting for
  // it.
  ASSERT_EQ(Services.Install(PROTECTED_LABEL_PROTOCOL_GUID), EFI_SUCCESS);
  EXPECT_EQ(Services.Labels.size(), 2u) << "no notification was registered";
}

} // namespace
