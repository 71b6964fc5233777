// What the recovery driver publishes for the rest of the firmware: the protocol through which other
// components start a recovery or warn about a missing boot option, the marker protocols other
// components test for, and the platform setting it derives from the setup's recovery policy.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID OS_RECOVERY_PROTOCOL_GUID = {
    0x427c9b9e, 0x1470, 0x4251, {0x85, 0x56, 0xb2, 0x3f, 0x55, 0x20, 0xb5, 0x74}};

// Starts a recovery of kind Trigger (1 user, 2 boot failure, 3 application, 4 KX Bulwark).
// RequestData, when given, is the caller's 32-byte request record; it is forwarded untouched.
typedef EFI_STATUS(EFIAPI *OS_RECOVERY_START_RECOVERY)(IN UINT32 Trigger, IN const UINT8 *RequestData OPTIONAL);
// Tells the user that recovery after a boot failure is on but no hard-drive boot option is enabled.
// Mode 0 offers a restart, 1 continuing with a legacy boot source.
typedef EFI_STATUS(EFIAPI *OS_RECOVERY_WARN_NO_BOOT_OPTION)(IN UINT32 Mode);

struct OS_RECOVERY_PROTOCOL {
  OS_RECOVERY_START_RECOVERY StartRecovery;
  OS_RECOVERY_WARN_NO_BOOT_OPTION WarnNoBootOption;
};
static_assert(offsetof(OS_RECOVERY_PROTOCOL, WarnNoBootOption) == 8);
EFI_PROTOCOL_GUID_OF(OS_RECOVERY_PROTOCOL, OS_RECOVERY_PROTOCOL_GUID);

// Marker protocols: a null interface on a handle of their own; only their presence means anything.
// Installed when setup allows recovery from the network.
inline constexpr EFI_GUID NETWORK_RECOVERY_MARKER_GUID = {
    0x4ffb264e, 0x1277, 0x4ecb, {0x7f, 0x27, 0xd7, 0x8f, 0x4b, 0xf7, 0x73, 0xb1}};
// Installed at most once a boot, when a recovery is due and the platform mode allowed arming it.
inline constexpr EFI_GUID RECOVERY_ARMED_MARKER_GUID = {
    0x43b3c11f, 0x2b67, 0x4261, {0xae, 0x45, 0x7b, 0x81, 0xd2, 0x31, 0x00, 0x67}};

// The platform boolean that mirrors whether setup enables recovery, set through EFI_PCD_PROTOCOL.
inline constexpr EFI_GUID RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID = {
    0x4ecde820, 0x892d, 0x4b17, {0x86, 0x09, 0x34, 0x5c, 0xd6, 0x1e, 0x06, 0xd2}};
inline constexpr UINTN RECOVERY_ENABLED_SETTING_TOKEN = 0x2000002B;
