// The hub's GPIO groups: where each group's registers lie in its private configuration space.
// Internal to the GPIO code and its tests.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINT16 GPIO_NO_REGISTER = 0xFFFF;

struct GpioGroupRow {
  UINT16 PortId;
  UINT16 PadOwnership;
  UINT16 HostSoftwareOwnership;
  UINT16 GpiInterruptStatus;
  UINT16 GpiInterruptEnable;
  UINT16 GpeStatus;
  UINT16 GpeEnable;
  UINT16 SmiStatus;
  UINT16 SmiEnable;
  UINT16 NmiStatus;
  UINT16 NmiEnable;
  UINT16 PadConfigLock;
  UINT16 PadConfigLockTx;
  UINT16 PadConfigBase;
  UINT16 PadCount;
};
static_assert(sizeof(GpioGroupRow) == 15 * sizeof(UINT16));

// The number of groups of the current hub, and the row of one of them (null past the count).
UINTN GpioGroupCount();
const GpioGroupRow *GpioGroup(UINTN GroupIndex);
// The chip id pads of the current hub carry.
UINT8 GpioChipId();
