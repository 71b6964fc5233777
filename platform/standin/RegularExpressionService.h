// The regular-expression service stand-in: EFI_REGULAR_EXPRESSION_PROTOCOL with Perl syntax over
// our own engine, for firmware that has no such service (OVMF) and for the simulator.
#pragma once

#include "platform/uefi/RegularExpression.h"
#include "platform/uefi/SystemTable.h"

// Installs the service on *Handle, or on a new handle when *Handle is null. The interface is a
// static table; the only memory it hands out is each match's capture array, which the caller of
// MatchString frees.
[[nodiscard]] EFI_STATUS InstallRegularExpressionService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle);
