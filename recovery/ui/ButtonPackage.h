// The package list that holds the message box's button texts. Another driver of the platform may
// have registered the same list already; then its copy serves, so the buttons read alike on every
// screen of the platform. Otherwise the driver registers its own copy once and keeps it.
#pragma once

#include "platform/uefi/Hii.h"

// EFI_OUT_OF_RESOURCES when no list is registered and the driver's own copy cannot be.
[[nodiscard]] EFI_STATUS FindButtonPackage(EFI_HII_HANDLE *Handle);
