#include "GpioGroupTable.h"

#include "PchGpio.h"

namespace {

constexpr UINT16 NO = GPIO_NO_REGISTER;

// Only group 10 is ever programmed. The other rows hold the group's place in the index and no
// pads, so a pad number naming them is invalid and nothing of theirs is ever written.
constexpr GpioGroupRow UNUSED = {NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, 0};

constexpr GpioGroupRow SERIES_2_GROUPS[15] = {
    UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED,
    {0x6E, 0x44, NO, NO, NO, NO, NO, NO, NO, NO, NO, 0x98, 0x9C, 0x9B0, 9},
    UNUSED, UNUSED, UNUSED, UNUSED,
};

constexpr GpioGroupRow SERIES_1_GROUPS[17] = {
    UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED,
    {0x6B, 0x20, NO, NO, NO, NO, NO, NO, NO, NO, NO, 0x80, 0x84, 0x600, 24},
    UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED,
};

constexpr UINT8 SERIES_2_CHIP_ID = 4;
constexpr UINT8 OTHER_CHIP_ID = 3;

} // namespace

Span<const GpioGroupRow> GpioGroupTable() {
  if (PchSeries() == PCH_SERIES_2) {
    return Span<const GpioGroupRow>(SERIES_2_GROUPS);
  }
  return Span<const GpioGroupRow>(SERIES_1_GROUPS);
}

UINT8 GpioChipId() { return PchSeries() == PCH_SERIES_2 ? SERIES_2_CHIP_ID : OTHER_CHIP_ID; }
