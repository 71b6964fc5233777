// Outside services that tell the drivers how the platform is configured: a switch with which the
// platform vetoes the recovery (and some advice texts), and the service that answers which mode
// the platform runs in. Their members take no interface pointer; other slots are the services' own.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID POLICY_SWITCH_PROTOCOL_GUID = {
    0x7ec26682, 0x7fbc, 0x4e1b, {0xa2, 0xfd, 0x8f, 0x91, 0x31, 0xaf, 0xe4, 0x2e}};

typedef BOOLEAN(EFIAPI *POLICY_SWITCH_IS_SET)();

struct POLICY_SWITCH_PROTOCOL {
  POLICY_SWITCH_IS_SET IsSet;
};
EFI_PROTOCOL_GUID_OF(POLICY_SWITCH_PROTOCOL, POLICY_SWITCH_PROTOCOL_GUID);

inline constexpr EFI_GUID PLATFORM_MODE_PROTOCOL_GUID = {
    0xeaf1359e, 0x6c1e, 0x4d1d, {0xaa, 0x77, 0x79, 0x6d, 0xdc, 0x88, 0x27, 0xd9}};

// The caller presets *Mode to the mode it asks about (5); the service answers 1 when the platform
// is in that mode.
typedef EFI_STATUS(EFIAPI *PLATFORM_MODE_QUERY)(IN OUT UINT32 *Mode);

struct PLATFORM_MODE_PROTOCOL {
  PLATFORM_MODE_QUERY Query;
};
EFI_PROTOCOL_GUID_OF(PLATFORM_MODE_PROTOCOL, PLATFORM_MODE_PROTOCOL_GUID);

inline constexpr UINT32 PLATFORM_MODE_QUERY_PRESET = 5;
inline constexpr UINT32 PLATFORM_MODE_ACTIVE_ANSWER = 1;
