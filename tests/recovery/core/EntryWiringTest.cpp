// The driver's start-up as the platform sees it: what it publishes, which triggers it arms for
// ReadyToBoot, what it fetches at End-of-DXE, and which later installations and events it reacts
// to. The driver is started through its entry point; recoveries end in the run double.
#include <gtest/gtest.h>

#include "RecoveryDriverTest.h"
#include "RecoveryRunDouble.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoveryStartupServices.h"
#include "platform/services/VolumePolicy.h"
#include "platform/lib/Guid.h"
#include "platform/standin/CryptoService.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/core/RecoveryState.h"
#include "recovery/boot/BootOptionBytes.h"

namespace {

using boot_bytes::KxOrderBytes;
using boot_bytes::PutKx;

class EntryWiringTest : public RecoveryDriverTest {};

TEST_F(EntryWiringTest, PublishesTheRecoveryProtocolAndTheMainStrings) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(HandlesWith(OS_RECOVERY_PROTOCOL_GUID), 1u);
  EXPECT_EQ(Sim.Hii.Handles().size(), 1u);
  EXPECT_EQ(MainStringPackage, Sim.Hii.Handles().front());

  // The protocol is the driver's own: its warning is the driver's dialog.
  EXPECT_EQ(RecoveryProtocol()->WarnNoBootOption(1), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.Screens().size(), 1u);
  EXPECT_EQ(Dialogs.Screens()[0].Title, u"KX Tidemark");
}

TEST_F(EntryWiringTest, TheCryptoServiceIsLookedUpOnceAtEntryInEveryMode) {
  PutFactoryByte(1);
  EFI_HANDLE Crypto = nullptr;
  ASSERT_EQ(InstallCryptoService(gBS, &Crypto), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  VOID *Installed = Sim.Boot().Protocols.Interface(Crypto, CRYPTO_SERVICE_PROTOCOL_GUID);
  EXPECT_EQ(gCryptoService, Installed);
}

TEST_F(EntryWiringTest, TheFactoryByteLeavesOnlyTheArmedCheckAndTheLabels) {
  PutFactoryByte(1);
  PutKxVex({1, 1, 1, 1});
  PutRecoveryNeeded();
  PutPendingTrigger({2});
  SetPlatformModeBit(true);
  ASSERT_EQ(Services.Install(PROTECTED_LABEL_PROTOCOL_GUID), EFI_SUCCESS);

  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(OS_RECOVERY_PROTOCOL_GUID), 0u);
  EXPECT_EQ(HandlesWith(NETWORK_RECOVERY_MARKER_GUID), 0u);
  EXPECT_EQ(HandlesWith(RECOVERY_ARMED_MARKER_GUID), 0u);
  EXPECT_TRUE(Sim.Hii.Handles().empty()) << "no string package";
  EXPECT_TRUE(Sim.Log.OfKind("PcdSet").empty()) << "the setting is left as the platform declared it";
  EXPECT_EQ(Services.Labels.size(), 2u);

  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(ArmedMarkerMissing, 1);
  EXPECT_TRUE(Records.empty()) << "no request-data fetch";
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_TRUE(gRecoveryRuns.empty());
  EXPECT_TRUE(Dialogs.Screens().empty());
}

// A platform whose PCD database lacks the token (OVMF's, for one): the set would fault the
// firmware's PCD driver, so the driver skips it with a trace and publishes everything else.
class UndeclaredSettingTest : public EntryWiringTest {
protected:
  UndeclaredSettingTest() { DeclareRecoverySetting = false; }
};

TEST_F(UndeclaredSettingTest, TheSettingIsSkippedAndTheRestIsPublished) {
  PutKxVex({1, 1, 0, 0});
  PutRecoveryNeeded();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Log.OfKind("PcdSet").empty());
  EXPECT_FALSE(Sim.Pcds.IsDefined(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN));
  bool Traced = false;
  for (const auto &Entry : Sim.Log.OfKind("Trace")) {
    Traced = Traced || Entry.Detail.rfind("TRACE PcdTokenDeclared: EFI_NOT_FOUND", 0) == 0;
  }
  EXPECT_TRUE(Traced) << "the skipped set names its step";
  EXPECT_EQ(HandlesWith(OS_RECOVERY_PROTOCOL_GUID), 1u);
  EXPECT_EQ(HandlesWith(NETWORK_RECOVERY_MARKER_GUID), 1u);

  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ASSERT_EQ(gRecoveryRuns.size(), 1u) << "the application trigger is armed all the same";
  EXPECT_EQ(gRecoveryRuns[0].Trigger, TriggerApplication);
}

TEST_F(EntryWiringTest, AnUnreadableKxVexStillArmsThePendingTrigger) {
  PutRecoveryNeeded();
  PutPendingTrigger({TriggerBootFailure});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(OS_RECOVERY_PROTOCOL_GUID), 1u) << "installed before KxVex is read";

  // Setup's record appears only later, so StartRecovery can read it at ReadyToBoot: the pending
  // trigger runs, the application trigger was never armed.
  PutKxVex({1, 1, 1, 1});
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ASSERT_EQ(gRecoveryRuns.size(), 1u);
  EXPECT_EQ(gRecoveryRuns[0].Trigger, TriggerBootFailure);
  EXPECT_EQ(gRecoveryRuns[0].Mode, ModeAll);
  EXPECT_TRUE(Dialogs.Screens().empty()) << "a pending trigger is not confirmed again";
}

// Firmware older than UEFI 2.0 has no event groups: no ReadyToBoot trigger is armed, and the
// armed marker, which follows a pending trigger's event, is not installed either.
TEST_F(EntryWiringTest, FirmwareBeforeEventGroupsArmsNoReadyToBootTrigger) {
  Sim.SystemTable()->Hdr.Revision = (1u << 16) | 10u;
  SetPlatformModeBit(true);
  PutKxVex({1, 1, 1, 1});
  PutPendingTrigger({TriggerApplication});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(RECOVERY_ARMED_MARKER_GUID), 0u);
  EXPECT_EQ(HandlesWith(OS_RECOVERY_PROTOCOL_GUID), 1u);
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_TRUE(gRecoveryRuns.empty());
}

// The platform refuses one firmware request at entry: the event or protocol of one step. A refused
// step takes with it only what depends on it; the trigger still pending from an earlier boot is
// armed whatever happened before it.
const EFI_GUID *gRefusedGuid = nullptr;
EFI_CREATE_EVENT_EX gCreateEventEx = nullptr;
EFI_INSTALL_PROTOCOL_INTERFACE gInstallProtocolInterface = nullptr;

EFI_STATUS EFIAPI RefusingCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                        const EFI_GUID *Group, EFI_EVENT *Event) {
  if (Group != nullptr && gRefusedGuid != nullptr && CompareGuid(Group, gRefusedGuid)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gCreateEventEx(Type, NotifyTpl, Notify, Context, Group, Event);
}

EFI_STATUS EFIAPI RefusingInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                   EFI_INTERFACE_TYPE Type, VOID *Interface) {
  if (gRefusedGuid != nullptr && CompareGuid(Protocol, gRefusedGuid)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gInstallProtocolInterface(Handle, Protocol, Type, Interface);
}

struct RefusalCase {
  const char *Name;
  friend void PrintTo(const RefusalCase &Case, std::ostream *Out) { *Out << Case.Name; }
  const EFI_GUID *Refused; // an event group or a protocol; null: nothing refused
  bool RecoveryProtocol;
  size_t NetworkMarkers;
  bool SettingPublished;
  std::vector<UINT32> Runs; // trigger kinds run at ReadyToBoot
};

class EntryRefusalTest : public EntryWiringTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EntryRefusalTest, ARefusedStepSkipsOnlyWhatDependsOnIt) {
  const RefusalCase &Case = GetParam();
  // Everything armed: network marker, CMOS-reset event (platform mode, UEFI booting enabled),
  // the application trigger for OsRecoveryNeeded and the pending boot-failure trigger.
  PutKxVex({1, 1, 1, 0});
  SetPlatformModeBit(true);
  PutKx(Sim, u"KX_UefiBootOrder", KxOrderBytes({{1, 1}}, {1}, 1));
  PutRecoveryNeeded();
  PutPendingTrigger({TriggerBootFailure});
  // The patched table belongs to this test's simulator and goes with it.
  gRefusedGuid = Case.Refused;
  gCreateEventEx = gBS->CreateEventEx;
  gInstallProtocolInterface = gBS->InstallProtocolInterface;
  Sim.BootServices()->CreateEventEx = RefusingCreateEventEx;
  Sim.BootServices()->InstallProtocolInterface = RefusingInstallProtocolInterface;

  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(OS_RECOVERY_PROTOCOL_GUID), Case.RecoveryProtocol ? 1u : 0u);
  EXPECT_EQ(HandlesWith(NETWORK_RECOVERY_MARKER_GUID), Case.NetworkMarkers);
  EXPECT_EQ(Sim.Log.OfKind("PcdSet").size(), Case.SettingPublished ? 1u : 0u);
  EXPECT_EQ(HandlesWith(RECOVERY_ARMED_MARKER_GUID), 1u) << "armed with the pending trigger";

  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(RunTriggers(), Case.Runs);
}

// The pending trigger's run comes first: the application trigger's run lowers the TPL, and the
// pending one, queued at TPL_CALLBACK, runs before it. Refusing End-of-DXE events refuses the
// armed check's as well; what is asserted here does not depend on it.
const std::vector<UINT32> BothRuns{TriggerBootFailure, TriggerApplication};
const std::vector<UINT32> PendingRunOnly{TriggerBootFailure};

INSTANTIATE_TEST_SUITE_P(
    Steps, EntryRefusalTest,
    ::testing::Values(RefusalCase{"NothingRefused", nullptr, true, 1, true, BothRuns},
                      RefusalCase{"EndOfDxeFetchEvent", &EFI_END_OF_DXE_EVENT_GROUP_GUID, false, 0, false,
                                  PendingRunOnly},
                      RefusalCase{"RecoveryProtocol", &OS_RECOVERY_PROTOCOL_GUID, false, 0, false, PendingRunOnly},
                      RefusalCase{"NetworkMarker", &NETWORK_RECOVERY_MARKER_GUID, true, 0, true, PendingRunOnly},
                      RefusalCase{"CmosResetEvent", &CMOS_RESET_EVENT_GROUP_GUID, true, 1, true, PendingRunOnly}),
    CaseName);

struct PolicyCase {
  const char *Name;
  friend void PrintTo(const PolicyCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT8 RecoveryEnabled;
  UINT8 NetworkAllowed;
  size_t NetworkMarkers;
  size_t Runs;
};

class PublishedPolicyTest : public EntryWiringTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PublishedPolicyTest, MarkerSettingAndApplicationTriggerFollowKxVex) {
  const PolicyCase &Case = GetParam();
  PutKxVex({Case.RecoveryEnabled, Case.NetworkAllowed, 0, 0});
  PutRecoveryNeeded();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(NETWORK_RECOVERY_MARKER_GUID), Case.NetworkMarkers);
  EXPECT_EQ(Sim.Pcds.Value(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN),
            std::vector<UINT8>{Case.RecoveryEnabled});

  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ASSERT_EQ(gRecoveryRuns.size(), Case.Runs);
  if (Case.Runs != 0) {
    EXPECT_EQ(gRecoveryRuns[0].Trigger, TriggerApplication);
  }
}

INSTANTIATE_TEST_SUITE_P(KxVex, PublishedPolicyTest,
                         ::testing::Values(PolicyCase{"NetworkOff", 1, 0, 0, 1}, PolicyCase{"NetworkOn", 1, 1, 1, 1},
                                           PolicyCase{"RecoveryOff", 0, 1, 1, 0}),
                         CaseName);

struct ModeCase {
  const char *Name;
  friend void PrintTo(const ModeCase &Case, std::ostream *Out) { *Out << Case.Name; }
  bool CmosBit;
  bool Service;
  EFI_STATUS ServiceStatus;
  UINT32 ServiceAnswer;
  size_t ArmedMarkers;
};

class PlatformModeTest : public EntryWiringTest, public ::testing::WithParamInterface<ModeCase> {};

// With both a recovery request and a pending trigger the marker is wanted twice; the marker itself
// ends the platform mode, so it is installed once.
TEST_P(PlatformModeTest, TheArmedMarkerFollowsThePlatformModeAndIsInstalledOnce) {
  const ModeCase &Case = GetParam();
  SetPlatformModeBit(Case.CmosBit);
  if (Case.Service) {
    Services.ModeStatus = Case.ServiceStatus;
    Services.ModeAnswer = Case.ServiceAnswer;
    ASSERT_EQ(Services.Install(PLATFORM_MODE_PROTOCOL_GUID), EFI_SUCCESS);
  }
  PutKxVex({1, 0, 0, 0});
  PutRecoveryNeeded();
  PutPendingTrigger({TriggerApplication});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(RECOVERY_ARMED_MARKER_GUID), Case.ArmedMarkers);
  for (UINT32 Preset : Services.ModePresets) {
    EXPECT_EQ(Preset, 5u) << "the service is asked about mode 5";
  }
  if (!Case.CmosBit) {
    EXPECT_TRUE(Services.ModePresets.empty()) << "a clear bit settles it";
  }
}

INSTANTIATE_TEST_SUITE_P(Cmos, PlatformModeTest,
                         ::testing::Values(ModeCase{"BitClear", false, true, EFI_SUCCESS, 1, 0},
                                           ModeCase{"BitSetWithoutService", true, false, EFI_SUCCESS, 0, 1},
                                           ModeCase{"ServiceAnswersActive", true, true, EFI_SUCCESS, 1, 1},
                                           ModeCase{"ServiceAnswersInactive", true, true, EFI_SUCCESS, 0, 0},
                                           ModeCase{"ServiceFails", true, true, EFI_DEVICE_ERROR, 0, 1}),
                         CaseName);

struct CmosResetCase {
  const char *Name;
  friend void PrintTo(const CmosResetCase &Case, std::ostream *Out) { *Out << Case.Name; }
  UINT8 CmosValue;
  UINT8 BootFailureRecovery;
  UINT8 UefiBootEnabled;
  bool Resets;
};

class CmosResetTest : public EntryWiringTest, public ::testing::WithParamInterface<CmosResetCase> {};

// Armed only with recovery after boot failure on, in platform mode, with UEFI booting enabled.
TEST_P(CmosResetTest, TheCmosResetEventClearsOnlyTheModeBitAndColdResets) {
  const CmosResetCase &Case = GetParam();
  Cmos[0x6B] = Case.CmosValue;
  PutKxVex({1, 0, Case.BootFailureRecovery, 0});
  PutKx(Sim, u"KX_UefiBootOrder", KxOrderBytes({{1, 1}}, {1}, Case.UefiBootEnabled));
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);

  auto Reset = Sim.RunUntilReset([this] { Sim.SignalGroup(CMOS_RESET_EVENT_GROUP_GUID); });
  ASSERT_EQ(Reset.has_value(), Case.Resets);
  if (!Case.Resets) {
    EXPECT_EQ(Cmos[0x6B], Case.CmosValue);
    return;
  }
  EXPECT_EQ(Reset->Type, EfiResetCold);
  EXPECT_EQ(Reset->Status, EFI_SUCCESS);
  EXPECT_TRUE(Reset->Data.empty());
  EXPECT_EQ(Cmos[0x6B], Case.CmosValue & ~0x01);
  // The handler closed its own event: a second signal finds nothing to run.
  EXPECT_FALSE(Sim.RunUntilReset([this] { Sim.SignalGroup(CMOS_RESET_EVENT_GROUP_GUID); }).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cmos, CmosResetTest,
                         ::testing::Values(CmosResetCase{"Armed", 0x81, 1, 1, true},
                                           CmosResetCase{"ModeBitClear", 0x80, 1, 1, false},
                                           CmosResetCase{"NoRecoveryAfterBootFailure", 0x81, 0, 1, false},
                                           CmosResetCase{"UefiBootingDisabled", 0x81, 1, 0, false}),
                         CaseName);

} // namespace
