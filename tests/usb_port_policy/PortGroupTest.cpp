// The port-group values the driver hands the port control service for the user's choices, for
// each control mode and side layout, as the service sees them.
#include "UsbPortPolicyTest.h"

#include <optional>

namespace {

// Checks what the driver writes to the port control service while it starts, and which state token
// it leaves. Mode, side counts, group 18's presence and the user's choices must be in place first,
// because they are applied inside StartDriver. The recorded writes are then compared as one
// ordered list. Later suites use the same path for the forced-off token, whose writes follow those
// of the choices, and for the restricted state, which depends on whether any port is left on.
struct GroupCase {
  const char *Name;
  UINT8 Mode;
  SideCounts Counts;
  UsbPortConfig Config;
  // When false, no write to group 18 is expected even if Group18Enable is 1, as in
  // CountAboveTenIsTen.
  bool Group18Present;
  std::optional<UINT16> Group18Answer; // what the service reports for group 18, when scripted
  std::vector<sim::PortGroupWrite> Expected;
};

// The side at index n goes to group n + 1. In a side's value bit 2 is set in every case, bit 1 is
// the side's own switch and port p has bit p + 2. Ports 1 and 3 on give 0x02 + 0x04 + 0x08 + 0x20
// = 0x2E; a side switched off gives 0x04 whatever its port bytes say. Group 18 is built from the
// service's report instead: 0xF0F9 loses its high byte and gains bit 1, giving 0xFB. Mode 2 writes
// group 0 alone.
const GroupCase GROUP_CASES[] = {
    {.Name = "FrontFourPortsOneAndThreeOn",
     .Mode = 1,
     .Counts = {4, 0, 0, 0, 0, 0},
     .Config = {.Side = {{1, {1, 0, 1, 0}}}},
     .Group18Present = false,
     .Expected = {{1, 0x2E}}},
    {.Name = "FrontDisabledClearsEveryPort",
     .Mode = 1,
     .Counts = {4, 0, 0, 0, 0, 0},
     .Config = {.Side = {{0, {1, 1, 1, 1}}}},
     .Group18Present = false,
     .Expected = {{1, 0x04}}},
    {.Name = "FrontTwoRearThree",
     .Mode = 1,
     .Counts = {2, 3, 0, 0, 0, 0},
     .Config = {.Side = {{1, {1, 1}}, {1, {0, 1, 1}}}},
     .Group18Present = false,
     .Expected = {{1, 0x1E}, {2, 0x36}}},
    {.Name = "EverySideTwoPorts",
     .Mode = 1,
     .Counts = {2, 2, 2, 2, 2, 2},
     .Config = {.Side = {{1, {1, 0}}, {1, {0, 1}}, {0, {1, 1}}, {1, {1, 1}}, {1, {0, 0}}, {1, {1, 0}}}},
     .Group18Present = false,
     .Expected = {{1, 0x0E}, {2, 0x16}, {3, 0x04}, {4, 0x1E}, {5, 0x06}, {6, 0x0E}}},
    {.Name = "AbsentSidesAreSkipped",
     .Mode = 1,
     .Counts = {0, 0, 3, 0, 0, 1},
     .Config = {.Side = {{1, {1, 1, 1}}, {1, {1}}, {1, {1, 0, 1}}, {}, {}, {1, {1}}}},
     .Group18Present = false,
     .Expected = {{3, 0x2E}, {6, 0x0E}}},
    {.Name = "NinePortsFillBitsThreeToEleven",
     .Mode = 1,
     .Counts = {9, 0, 0, 0, 0, 0},
     .Config = {.Side = {{1, {1, 1, 1, 1, 1, 1, 1, 1, 1}}}},
     .Group18Present = false,
     .Expected = {{1, 0xFFE}}},
    // The service's values have no bit for a tenth port: it is never written.
    {.Name = "TenthPortIsNotCarried",
     .Mode = 1,
     .Counts = {10, 0, 0, 0, 0, 0},
     .Config = {.Side = {{1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}},
     .Group18Present = false,
     .Expected = {{1, 0x06}}},
    // A count above ten is taken as ten: the bottom side's extra ports would read bytes 67 and 68.
    {.Name = "CountAboveTenIsTen",
     .Mode = 1,
     .Counts = {0, 0, 0, 0, 0, 12},
     .Config = {.Side = {{}, {}, {}, {}, {}, {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}, .Reserved67 = 1, .Group18Enable = 1},
     .Group18Present = false,
     .Expected = {{6, 0xFFE}}},
    // Only bit 0 of a checkbox byte counts: 2 in port 1's byte does not switch port 2 on.
    {.Name = "PortByteBeyondBitZeroStaysItsOwn",
     .Mode = 1,
     .Counts = {2, 0, 0, 0, 0, 0},
     .Config = {.Side = {{1, {0x02, 0}}}},
     .Group18Present = false,
     .Expected = {{1, 0x06}}},
    {.Name = "Group18FollowsRearSide",
     .Mode = 1,
     .Counts = {0, 2, 0, 0, 0, 0},
     .Config = {.Side = {{}, {1, {1, 1}}}, .Group18Enable = 1},
     .Group18Present = true,
     .Expected = {{2, 0x1E}, {18, 0x03}}},
    {.Name = "Group18OffWithRearSideOff",
     .Mode = 1,
     .Counts = {0, 2, 0, 0, 0, 0},
     .Config = {.Side = {{}, {0, {1, 1}}}, .Group18Enable = 1},
     .Group18Present = true,
     .Expected = {{2, 0x04}, {18, 0x01}}},
    // A report with bits the service never defines gets them cleared in what is written back.
    {.Name = "Group18NonsenseHighBitsCleared",
     .Mode = 1,
     .Counts = {0, 1, 0, 0, 0, 0},
     .Config = {.Side = {{}, {1, {1}}}, .Group18Enable = 1},
     .Group18Present = true,
     .Group18Answer = 0xF0F9,
     .Expected = {{2, 0x0E}, {18, 0x00FB}}},
    {.Name = "GlobalOn",
     .Mode = 2,
     .Counts = {4, 0, 0, 0, 0, 0},
     .Config = {.GlobalEnable = 1},
     .Group18Present = true,
     .Expected = {{0, 0x02}}},
    {.Name = "GlobalOff",
     .Mode = 2,
     .Counts = {4, 0, 0, 0, 0, 0},
     .Config = {.GlobalEnable = 0},
     .Group18Present = true,
     .Expected = {{0, 0x00}}},
    {.Name = "GlobalByteOnlyBitZero",
     .Mode = 2,
     .Counts = {},
     .Config = {.GlobalEnable = 0xFE},
     .Group18Present = false,
     .Expected = {{0, 0x00}}},
    {.Name = "NoControlModeZero",
     .Mode = 0,
     .Counts = {4, 4, 0, 0, 0, 0},
     .Config = {.GlobalEnable = 1},
     .Group18Present = true,
     .Expected = {}},
    {.Name = "NoControlModeThree",
     .Mode = 3,
     .Counts = {4, 4, 0, 0, 0, 0},
     .Config = {.GlobalEnable = 1},
     .Group18Present = true,
     .Expected = {}},
};

class PortGroupTest : public UsbPortPolicyTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(PortGroupTest, WritesTheGroupValuesOfTheChoices) {
  const GroupCase &Case = GetParam();
  SetMode(Case.Mode);
  SetCounts(Case.Counts);
  Control.SetPresent(18, Case.Group18Present);
  // Without a scripted value the simulated service gives its own report for group 18.
  if (Case.Group18Answer) {
    Control.OverrideAnswer(18, Case.Group18Answer);
  }
  PutConfig(Case.Config);
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  // The whole list is compared, so an extra write or a changed order fails as well as a wrong
  // value.
  EXPECT_EQ(Writes(), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PortGroupTest, ::testing::ValuesIn(GROUP_CASES), CaseName);

class ForcedOffTest : public UsbPortPolicyTest {};

TEST_F(ForcedOffTest, Token524SwitchesEveryGroupOffAfterTheChoices) {
  SetCounts({2, 0, 0, 0, 0, 0});
  SetForcedOff(true);
  Control.SetPresent(18, true);
  // The choices ask for ports and the auxiliary switch to be on, so the cleared results below can
  // only come from the forced-off state overriding them.
  PutConfig({.Side = {{1, {1, 1}}}, .Group18Enable = 1, .PadControl = 1});
  InstallSetup();
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  // The first two writes are the choices: 0x1E for two front ports on, and 0x01 for group 18,
  // which stays off despite Group18Enable because the rear side is not on. The forced pass then
  // writes 0 to groups 1 to 7, to 18 and last to 0, including groups whose sides have no ports
  // here.
  const std::vector<sim::PortGroupWrite> Expected = {{1, 0x1E}, {18, 0x01}, {1, 0}, {2, 0},  {3, 0}, {4, 0},
                                                     {5, 0},    {6, 0},     {7, 0}, {18, 0}, {0, 0}};
  EXPECT_EQ(Writes(), Expected);
  EXPECT_EQ(PortStateToken(), PORT_STATE_FORCED_OFF);
  EXPECT_EQ(Pch.EcBanks[12][0] & 0x03, 0); // the auxiliary switch is driven off
  EXPECT_EQ(Sim.Log.Find("HiiNewPackageList", "54357618-E106-406C-A5CE-AD7A1BA3CCCD"), -1); // no page
}

// No configuration is stored here, so neither the port groups nor the auxiliary switch are
// written. The token still reports the forced-off state and the setup page is still left out.
TEST_F(ForcedOffTest, WithoutChoicesOnlyTheTokenShowsIt) {
  SetCounts({2, 0, 0, 0, 0, 0});
  SetForcedOff(true);
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(PortStateToken(), PORT_STATE_FORCED_OFF);
  EXPECT_TRUE(Pch.EcWrites.empty());
  EXPECT_EQ(Sim.Log.Find("HiiNewPackageList", "54357618-E106-406C-A5CE-AD7A1BA3CCCD"), -1);
}

// Whether every port is off, as the platform applies the groups, decides the restricted state.
struct AllOffCase {
  const char *Name;
  UINT8 Mode;
  SideCounts Counts;
  UsbPortConfig Config;
  bool Group18Present;
  UINT8 ExpectedToken;
};

// A side's own switch does not count as a port: 0x06 has bit 1 set but no port bit, so the state
// is restricted. Group 18 does count, and its 0x03 keeps the token at 0 although the only rear
// port is off. In mode 2 the global byte decides alone. Mode 0 writes no group at all and still
// ends up restricted.
const AllOffCase ALL_OFF_CASES[] = {
    {.Name = "PortsOnIsNotAllOff",
     .Mode = 1,
     .Counts = {2, 0, 0, 0, 0, 0},
     .Config = {.Side = {{1, {1, 0}}}},
     .Group18Present = false,
     .ExpectedToken = 0},
    {.Name = "SideOnWithoutPortsIsAllOff",
     .Mode = 1,
     .Counts = {2, 0, 0, 0, 0, 0},
     .Config = {.Side = {{1, {0, 0}}}},
     .Group18Present = false,
     .ExpectedToken = PORT_STATE_RESTRICTED},
    {.Name = "Group18OnIsNotAllOff",
     .Mode = 1,
     .Counts = {0, 1, 0, 0, 0, 0},
     .Config = {.Side = {{}, {1, {0}}}, .Group18Enable = 1},
     .Group18Present = true,
     .ExpectedToken = 0},
    {.Name = "GlobalOffIsAllOff",
     .Mode = 2,
     .Counts = {},
     .Config = {.GlobalEnable = 0},
     .Group18Present = false,
     .ExpectedToken = PORT_STATE_RESTRICTED},
    {.Name = "GlobalOnIsNotAllOff",
     .Mode = 2,
     .Counts = {},
     .Config = {.GlobalEnable = 1},
     .Group18Present = false,
     .ExpectedToken = 0},
    {.Name = "NoControlCountsAsAllOff",
     .Mode = 0,
     .Counts = {},
     .Config = {},
     .Group18Present = false,
     .ExpectedToken = PORT_STATE_RESTRICTED},
};

class AllOffTest : public UsbPortPolicyTest, public ::testing::WithParamInterface<AllOffCase> {};

TEST_P(AllOffTest, SetsTheRestrictedStateWhenEveryPortIsOff) {
  const AllOffCase &Case = GetParam();
  SetMode(Case.Mode);
  SetCounts(Case.Counts);
  Control.SetPresent(18, Case.Group18Present);
  PutConfig(Case.Config);
  // The start succeeds even when it ends restricted, so the token is the only sign of that state
  // checked here.
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(PortStateToken(), Case.ExpectedToken);
}

INSTANTIATE_TEST_SUITE_P(States, AllOffTest, ::testing::ValuesIn(ALL_OFF_CASES), CaseName);

} // namespace
