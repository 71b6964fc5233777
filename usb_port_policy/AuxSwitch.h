// The auxiliary hardware switch of the USB port configuration: two bits of the EC's switch
// register and the output level of one hub GPIO pad.
#pragma once

#include "platform/uefi/Base.h"

VOID SetAuxSwitch(BOOLEAN On);
