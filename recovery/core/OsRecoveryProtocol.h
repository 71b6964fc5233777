// The driver's instance of OS_RECOVERY_PROTOCOL.
#pragma once

#include "platform/uefi/Base.h"

// Installs the protocol on a new handle; the install status.
[[nodiscard]] EFI_STATUS InstallOsRecoveryProtocol();
