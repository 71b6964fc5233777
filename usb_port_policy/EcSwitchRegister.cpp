#include "EcSwitchRegister.h"

#include "platform/lib/Io.h"

namespace {

// Selects the switch bank when another is selected; returns the bank to restore.
UINT8 SelectSwitchBank() {
  UINT8 Previous = IoRead8(EC_BANK_SELECT_PORT);
  if (Previous != EC_SWITCH_BANK) {
    IoWrite8(EC_BANK_SELECT_PORT, EC_SWITCH_BANK);
  }
  return Previous;
}

VOID RestoreBank(UINT8 Previous) {
  if (Previous != EC_SWITCH_BANK) {
    IoWrite8(EC_BANK_SELECT_PORT, Previous);
  }
}

} // namespace

UINT8 EcReadSwitchRegister() {
  UINT8 Previous = SelectSwitchBank();
  UINT8 Value = IoRead8(EC_DATA_PORT);
  RestoreBank(Previous);
  return Value;
}

VOID EcWriteSwitchRegister(UINT8 Value) {
  UINT8 Previous = SelectSwitchBank();
  IoWrite8(EC_DATA_PORT, Value);
  RestoreBank(Previous);
}
