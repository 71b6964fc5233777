// Looking up vendor tables in the system table, as they come and go through the boot services.
#include <gtest/gtest.h>

#include "support/SimulatorTest.h"
#include "platform/lib/ConfigTable.h"
#include "platform/lib/Globals.h"

namespace {

constexpr EFI_GUID VENDOR_A = {0x3b95b732, 0x3d94, 0x406a, {0x88, 0x46, 0x7d, 0x88, 0x38, 0xce, 0x51, 0xee}};
constexpr EFI_GUID VENDOR_B = {0x1ad9b513, 0x5e5e, 0x4242, {0x80, 0x2a, 0x98, 0x19, 0x12, 0x92, 0xa7, 0xc2}};
// This GUID is not installed by any test, so looking it up has to miss even with other tables
// present.
constexpr EFI_GUID ABSENT = {0x67511ba8, 0x5a25, 0x4bba, {0xac, 0x59, 0xf0, 0x0f, 0xeb, 0x85, 0xdf, 0xfa}};

class ConfigTableTest : public SimulatorTest {
protected:
  // ASSERT_EQ returns from this helper only: a failed install marks the test as failed, but the
  // test body carries on.
  void Install(const EFI_GUID &Guid, VOID *Table) {
    ASSERT_EQ(Sim.BootServices()->InstallConfigurationTable(&Guid, Table), EFI_SUCCESS);
  }
  // Only the addresses of these integers matter: they serve as distinct table pointers, and their
  // values are not read.
  int TableA = 0;
  int TableB = 0;
  int TableA2 = 0;
};

TEST_F(ConfigTableTest, EachGuidFindsItsOwnTableAmongOthers) {
  Install(VENDOR_A, &TableA);
  Install(VENDOR_B, &TableB);
  VOID *Table = nullptr;
  ASSERT_EQ(EfiGetSystemConfigurationTable(&VENDOR_A, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &TableA);
  ASSERT_EQ(EfiGetSystemConfigurationTable(&VENDOR_B, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &TableB);

  // The pointer starts out non-null so that the null seen afterwards can only have been written by
  // the failed lookup.
  Table = &TableA;
  EXPECT_EQ(EfiGetSystemConfigurationTable(&ABSENT, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr) << "a failed lookup leaves no stale table behind";
}

TEST_F(ConfigTableTest, LookupFollowsReplacementAndRemoval) {
  // The system table's list is rebuilt as tables change, so every lookup must read it afresh.
  Install(VENDOR_A, &TableA);
  Install(VENDOR_B, &TableB);
  // Installing under a GUID already in the list replaces its pointer, so the lookup has to return
  // TableA2 and not the first entry.
  Install(VENDOR_A, &TableA2);
  VOID *Table = nullptr;
  ASSERT_EQ(EfiGetSystemConfigurationTable(&VENDOR_A, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &TableA2);

  // A null table removes the entry. VENDOR_B is looked up afterwards to show that its neighbour's
  // removal did not disturb it.
  Install(VENDOR_A, nullptr);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&VENDOR_A, &Table), EFI_NOT_FOUND);
  ASSERT_EQ(EfiGetSystemConfigurationTable(&VENDOR_B, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &TableB);
}

TEST_F(ConfigTableTest, MissingArgumentsAndMissingSystemTableAreAnswered) {
  VOID *Table = nullptr;
  EXPECT_EQ(EfiGetSystemConfigurationTable(nullptr, &Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&VENDOR_A, nullptr), EFI_INVALID_PARAMETER);

  // The table is installed first, so the EFI_NOT_FOUND below comes from the forgotten system table
  // and not from a missing entry.
  Install(VENDOR_A, &TableA);
  InitializeDriverLib(nullptr, nullptr); // code that runs before an entry point recorded the tables
  Table = &TableB;
  EXPECT_EQ(EfiGetSystemConfigurationTable(&VENDOR_A, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

} // namespace
