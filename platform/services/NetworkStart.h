// The network start service: an outside component that brings the platform's network stack up.
// Only its first member is called; it takes no arguments and its result is not used.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID NETWORK_START_PROTOCOL_GUID = {
    0xd712fb9d, 0x82cc, 0x446a, {0x82, 0xa7, 0x0d, 0x88, 0x78, 0x4f, 0x5d, 0x42}};

typedef EFI_STATUS(EFIAPI *NETWORK_START_START_NETWORK)();

struct NETWORK_START_PROTOCOL {
  NETWORK_START_START_NETWORK StartNetwork;
};
EFI_PROTOCOL_GUID_OF(NETWORK_START_PROTOCOL, NETWORK_START_PROTOCOL_GUID);
