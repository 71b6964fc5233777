// The variable through which the operating system or an administrator asks for a managed
// recovery. Core reads it to start one; the network set-up reads it to know whether a person is
// there to answer a wireless connection dialog.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID OS_RECOVERY_VARIABLE_GUID = {
    0xb4d7ec15, 0x4c55, 0x44cf, {0x8f, 0x08, 0x7d, 0xe5, 0xc2, 0x0e, 0x4e, 0xd0}};
inline constexpr const CHAR16 *OS_RECOVERY_NEEDED_VARIABLE_NAME = u"OsRecoveryNeeded";
