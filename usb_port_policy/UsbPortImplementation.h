// "ExUsbPortImplementation": what the platform implements, published at every boot for setup.
#pragma once

#include "platform/uefi/Base.h"

// Writes the 24-byte record for Mode. An existing variable keeps its attributes; a new one is
// non-volatile with boot-service and runtime access. The status is SetVariable's.
[[nodiscard]] EFI_STATUS WriteUsbPortImplementation(UINT8 Mode);
