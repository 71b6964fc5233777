#include "GpioGroupTable.h"

#include "PchGpio.h"

namespace {

constexpr UINT16 NO = GPIO_NO_REGISTER;

// Only group 10 is ever programmed. The other rows hold the group's place in the index and no
// pads, so a pad number naming them is invalid and nothing of theirs is ever written.
// Only group 10 is ever programmed; the other groups keep their place in the index but are given
// no pads, so a pad number naming them is invalid and nothing of theirs is ever written.
constexpr GpioGroupRow UNUSED = {NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, 0};
constexpr UINTN AUX_SWITCH_GROUP = 10;

struct SeriesGroups {
  UINTN Count;
  GpioGroupRow Group10;
};

constexpr SeriesGroups SERIES_2_GROUPS = {15, {0x6E, 0x44, NO, NO, NO, NO, NO, NO, NO, NO, NO, 0x98, 0x9C, 0x9B0, 9}};
constexpr SeriesGroups SERIES_1_GROUPS = {17, {0x6B, 0x20, NO, NO, NO, NO, NO, NO, NO, NO, NO, 0x80, 0x84, 0x600, 24}};

const SeriesGroups &CurrentGroups() { return PchSeries() == PCH_SERIES_2 ? SERIES_2_GROUPS : SERIES_1_GROUPS; }

constexpr UINT8 SERIES_2_CHIP_ID = 4;
constexpr UINT8 OTHER_CHIP_ID = 3;

} // namespace

UINTN GpioGroupCount() { return CurrentGroups().Count; }

const GpioGroupRow *GpioGroup(UINTN GroupIndex) {
  const SeriesGroups &Groups = CurrentGroups();
  if (GroupIndex >= Groups.Count) {
    return nullptr;
  }
  return GroupIndex == AUX_SWITCH_GROUP ? &Groups.Group10 : &UNUSED;
}

UINT8 GpioChipId() { return PchSeries() == PCH_SERIES_2 ? SERIES_2_CHIP_ID : OTHER_CHIP_ID; }
