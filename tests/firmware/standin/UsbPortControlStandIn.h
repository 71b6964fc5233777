// The platform's USB port control service in OVMF, which has none: it keeps the group values
// written, answers them back with the present bit of the groups a typical board has, and takes
// the device filter. The runner reads what the driver wrote through the same protocol.
#pragma once

#include "platform/uefi/Base.h"

[[nodiscard]] EFI_STATUS InstallUsbPortControlStandIn();
