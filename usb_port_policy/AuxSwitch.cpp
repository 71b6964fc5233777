#include "AuxSwitch.h"

#include "EcSwitchRegister.h"
#include "PchGpio.h"
#include "platform/lib/DebugTrace.h"

VOID SetAuxSwitch(BOOLEAN On) {
  UINT8 Register = EcReadSwitchRegister();
  EcWriteSwitchRegister(On ? static_cast<UINT8>((Register & ~0x02) | EC_SWITCH_ON_BIT)
                           : static_cast<UINT8>(Register & ~EC_SWITCH_BITS));
  // Each pad step that fails is skipped on its own; the pad is left as far as it got.
  GPIO_PAD Pad = AuxSwitchPad();
  EFI_STATUS Status = GpioSetPadMode(Pad, GPIO_MODE_GPIO);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GpioSetPadMode", Status);
  } else if (EFI_ERROR(Status = GpioSetPadOutput(Pad))) {
    TRACE_FAILURE("GpioSetPadOutput", Status);
  }
  Status = GpioSetPadTx(Pad, On ? 1 : 0);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GpioSetPadTx", Status);
  }
}
