// The device filter's decisions, asked by the simulated USB stack through the registered filter.
#include "UsbPortPolicyTest.h"

namespace {

// Checks which USB devices the driver lets through, by taking table rows through a started driver.
// Each row stores the options byte, starts the driver, scripts the port query's answer and then
// asks the simulated stack for a verdict on an interface of the row's class. The options must be
// in place before the start, while the query answer can follow it because the filter asks when a
// decision is due. A second suite covers an options variable of the wrong size.
struct FilterCase {
  const char *Name;
  bool OptionsSet;
  UINT8 Class;
  sim::PortQueryAnswer Query;
  BOOLEAN Allowed;
};

// A class the rows show no exception for, so with it only the query answer and the options decide.
constexpr UINT8 MASS_STORAGE = 8;

// The rows pin down which rule wins. Group 8 is allowed although options and the first flag are
// both set, yet a hub with the same two set is refused even with its second flag on. So the group
// test comes before the options test, and the hub exception after it. Only when none of these
// settles the matter does the second flag decide.
const FilterCase FILTER_CASES[] = {
    {.Name = "KeyboardAlwaysAllowedWithoutOptions",
     .OptionsSet = false,
     .Class = 3,
     .Query = {.Group = 1, .FirstFlag = TRUE, .SecondFlag = FALSE},
     .Allowed = TRUE},
    {.Name = "KeyboardFilteredLikeAnyDeviceWithOptions",
     .OptionsSet = true,
     .Class = 3,
     .Query = {.Group = 1, .FirstFlag = FALSE, .SecondFlag = FALSE},
     .Allowed = FALSE},
    {.Name = "SecondFlagDecides",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Group = 2, .FirstFlag = FALSE, .SecondFlag = TRUE},
     .Allowed = TRUE},
    {.Name = "SecondFlagClearRefuses",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Group = 2, .FirstFlag = FALSE, .SecondFlag = FALSE},
     .Allowed = FALSE},
    {.Name = "SecondFlagAnyNonZeroAllows",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Group = 2, .FirstFlag = FALSE, .SecondFlag = 2},
     .Allowed = TRUE},
    {.Name = "QueryFailedFirstClearAllows",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Status = EFI_DEVICE_ERROR, .Group = 2, .FirstFlag = FALSE, .SecondFlag = FALSE},
     .Allowed = TRUE},
    {.Name = "QueryFailedFirstSetGoesOn",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Status = EFI_DEVICE_ERROR, .Group = 2, .FirstFlag = TRUE, .SecondFlag = FALSE},
     .Allowed = FALSE},
    // A query that fails without answering leaves the flags cleared, not whatever the stack held.
    {.Name = "QueryFailedSilentlyAllows",
     .OptionsSet = true,
     .Class = MASS_STORAGE,
     .Query = {.Status = EFI_NOT_FOUND, .WritesAnswers = false},
     .Allowed = TRUE},
    {.Name = "GroupAboveSevenAllowed",
     .OptionsSet = true,
     .Class = MASS_STORAGE,
     .Query = {.Group = 8, .FirstFlag = TRUE, .SecondFlag = FALSE},
     .Allowed = TRUE},
    {.Name = "GroupSevenDecidedByFlags",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Group = 7, .FirstFlag = FALSE, .SecondFlag = FALSE},
     .Allowed = FALSE},
    {.Name = "Group18DecidedByFlags",
     .OptionsSet = false,
     .Class = MASS_STORAGE,
     .Query = {.Group = 18, .FirstFlag = FALSE, .SecondFlag = FALSE},
     .Allowed = FALSE},
    {.Name = "HubAllowedWithSecondFlagClear",
     .OptionsSet = false,
     .Class = 9,
     .Query = {.Group = 1, .FirstFlag = TRUE, .SecondFlag = FALSE},
     .Allowed = TRUE},
    {.Name = "HubRefusedWithOptionsAndFirstFlag",
     .OptionsSet = true,
     .Class = 9,
     .Query = {.Group = 1, .FirstFlag = TRUE, .SecondFlag = TRUE},
     .Allowed = FALSE},
    {.Name = "OptionsAndFirstFlagRefuse",
     .OptionsSet = true,
     .Class = MASS_STORAGE,
     .Query = {.Group = 3, .FirstFlag = TRUE, .SecondFlag = TRUE},
     .Allowed = FALSE},
    {.Name = "OptionsWithFirstClearUseSecond",
     .OptionsSet = true,
     .Class = MASS_STORAGE,
     .Query = {.Group = 3, .FirstFlag = FALSE, .SecondFlag = TRUE},
     .Allowed = TRUE},
};

class DeviceFilterTest : public UsbPortPolicyTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(DeviceFilterTest, DecidesAsTheTableSays) {
  const FilterCase &Case = GetParam();
  SetMode(0);
  // Rows without options still store the variable, as one byte of 0, so they test a cleared value
  // and not a missing variable.
  Sim.Variables.Put(u"KX_UsbControlOptions", KX_VARIABLE_GUID, NV_BS_RT, {static_cast<UINT8>(Case.OptionsSet)});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  Control.SetQueryAnswer(Case.Query);
  // Subclass and protocol stay 0, so a class 3 row gets its exception from the class code alone.
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {9, 4, 0, 0, 1, Case.Class, 0, 0, 0};
  EXPECT_EQ(Control.Consult(Interface, &Interface), Case.Allowed);
}

INSTANTIATE_TEST_SUITE_P(Decisions, DeviceFilterTest, ::testing::ValuesIn(FILTER_CASES), CaseName);

class ControlOptionsTest : public UsbPortPolicyTest {};

// The options count only when their one byte can be read and is not 0.
TEST_F(ControlOptionsTest, OnlyAReadableNonZeroByteSetsThem) {
  SetMode(1);
  SetCounts({1, 0, 0, 0, 0, 0});
  Sim.Variables.Put(u"KX_UsbControlOptions", KX_VARIABLE_GUID, NV_BS_RT, {1, 1});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(PortStateToken(), 0); // a two-byte variable does not fit the one-byte read
  // With both flags clear the two outcomes differ: options taken as set would refuse this
  // keyboard, options taken as clear allow it.
  Control.SetQueryAnswer({.Group = 1, .FirstFlag = FALSE, .SecondFlag = FALSE});
  EFI_USB_INTERFACE_DESCRIPTOR Keyboard = {9, 4, 0, 0, 1, 3, 1, 1, 0};
  EXPECT_TRUE(Control.Consult(Keyboard, &Keyboard));
}

} // namespace
