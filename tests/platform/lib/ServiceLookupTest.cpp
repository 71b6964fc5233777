// Finding services by their interface type, and the failure trace that names a step.
#include <gtest/gtest.h>

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/RecoverySettings.h"
#include "support/SimulatorTest.h"

namespace {

class ServiceLookupTest : public SimulatorTest {};

TEST_F(ServiceLookupTest, FindsTheServiceByItsTypeAndKeepsItOnceFound) {
  RECOVERY_SETTINGS_PROTOCOL *Kept = nullptr;
  RECOVERY_SETTINGS_PROTOCOL *Found = nullptr;
  // Kept is the caller's cache and Found the result of this call. A failed lookup must leave Kept
  // null, or the service would not be found once it is installed.
  EXPECT_EQ(LocateServiceOnce(Kept, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Kept, nullptr); // asked for again next time

  // Static storage keeps the interface valid even if a failed assertion leaves the test before it
  // is uninstalled.
  static RECOVERY_SETTINGS_PROTOCOL Settings{};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Settings),
            EFI_SUCCESS);
  EXPECT_EQ(LocateService<RECOVERY_SETTINGS_PROTOCOL>(), &Settings);
  ASSERT_EQ(LocateServiceOnce(Kept, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Settings);
  EXPECT_EQ(Kept, &Settings);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, &Settings), EFI_SUCCESS);
}

TEST_F(ServiceLookupTest, AServiceWithoutAnInterfaceCountsAsMissingButAMarkerIsPresent) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  // The nonzero start value shows that a failed lookup really writes null to its output. It is
  // never dereferenced.
  RECOVERY_SETTINGS_PROTOCOL *Found = reinterpret_cast<RECOVERY_SETTINGS_PROTOCOL *>(1);
  EXPECT_EQ(LocateService(&Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  // Presence depends on the installed GUID alone, so a null interface still counts.
  EXPECT_TRUE(ProtocolPresent(&RECOVERY_SETTINGS_PROTOCOL_GUID));
}

TEST_F(ServiceLookupTest, AFailureTraceNamesTheStepTheStatusAndWhere) {
  TRACE_FAILURE("ReadRecoverySettings", EFI_NOT_FOUND);
  // This status has no name to print, so the trace falls back to hexadecimal.
  TRACE_FAILURE("OddStep", 0xC300000000000007);
  auto Traces = Sim.Log.OfKind("Trace");
  ASSERT_EQ(Traces.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that leaves the line number open.
  EXPECT_EQ(Traces[0].Detail.rfind("TRACE ReadRecoverySettings: EFI_NOT_FOUND (ServiceLookupTest.cpp:", 0), 0u)
      << Traces[0].Detail;
  EXPECT_EQ(Traces[1].Detail.rfind("TRACE OddStep: 0xC300000000000007 (", 0), 0u) << Traces[1].Detail;
}

} // namespace
