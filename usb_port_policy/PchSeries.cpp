// Which hub the board carries, from the device id of its LPC function; read once and kept.
#include "PchGpio.h"
#include "PchRegisters.h"
#include "platform/lib/Io.h"

namespace {

struct SeriesRow {
  UINT16 MaskedDeviceId;
  UINT8 Series;
};
// Drops the low five bits, so one row covers 32 device ids: 0x0280 stands for 0x0280-0x029F.
constexpr UINT16 DEVICE_ID_FAMILY_MASK = 0xFFE0;
constexpr SeriesRow SERIES_BY_DEVICE_ID[] = {
    {0x0280, PCH_SERIES_2},
    {0x9D80, PCH_SERIES_2},
    {0x0680, PCH_SERIES_1},
    {0xA300, PCH_SERIES_1},
};

// Read by the GPIO_PAD layout: chip id 4, group 0x0A = 10, pad 0x13 = 19. The other constant
// differs only in its chip id, 3.
constexpr GPIO_PAD SERIES_2_AUX_SWITCH_PAD = 0x040A0013;
constexpr GPIO_PAD OTHER_AUX_SWITCH_PAD = 0x030A0013;

} // namespace

IMAGE_STATE(UsbPortPolicy) constinit UINT8 mPchSeries = PCH_SERIES_UNKNOWN;

// Only an id found in the table is kept; an unmatched one is read again on the next call.
UINT8 PchSeries() {
  if (mPchSeries != PCH_SERIES_UNKNOWN) {
    return mPchSeries;
  }
  UINT16 Family = MmioRead16(PCH_LPC_FUNCTION + PCI_DEVICE_ID_OFFSET) & DEVICE_ID_FAMILY_MASK;
  for (const SeriesRow &Row : SERIES_BY_DEVICE_ID) {
    if (Row.MaskedDeviceId == Family) {
      mPchSeries = Row.Series;
    }
  }
  return mPchSeries;
}

GPIO_PAD AuxSwitchPad() { return PchSeries() == PCH_SERIES_2 ? SERIES_2_AUX_SWITCH_PAD : OTHER_AUX_SWITCH_PAD; }
