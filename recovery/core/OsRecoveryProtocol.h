// The driver's instance of OS_RECOVERY_PROTOCOL.
#pragma once

#include "platform/Base.h"

// Installs the protocol on a new handle; the install status.
[[nodiscard]] EFI_STATUS InstallOsRecoveryProtocol();
