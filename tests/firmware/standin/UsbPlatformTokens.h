// The platform tokens the USB port driver reads and writes, declared in front of OVMF's PCD
// service: OVMF's database does not hold them, and its PCD driver cannot be trusted with a token
// it lacks. A PCD_PROTOCOL that answers for these tokens itself and hands every other call to the
// firmware's service takes that service's place. All start at 0; a scenario sets the layout it
// wants through the same protocol before it starts the driver.
#pragma once

#include "platform/uefi/Base.h"

[[nodiscard]] EFI_STATUS InstallUsbPlatformTokens();
