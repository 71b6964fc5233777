// The platform-value service: a 32-bit platform setting the boot sequence changes around the boot
// of an encrypted disk and puts back afterwards. Its members take no interface pointer.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID PLATFORM_VALUE_PROTOCOL_GUID = {
    0x1759f9a6, 0x8b86, 0x42fb, {0xbc, 0xbf, 0xea, 0x98, 0x71, 0xbf, 0xae, 0x49}};

typedef EFI_STATUS(EFIAPI *PLATFORM_VALUE_READ)(OUT UINT32 *Value);
typedef EFI_STATUS(EFIAPI *PLATFORM_VALUE_WRITE)(IN UINT32 Value);

struct PLATFORM_VALUE_PROTOCOL {
  PLATFORM_VALUE_READ Read;
  PLATFORM_VALUE_WRITE Write;
};
static_assert(offsetof(PLATFORM_VALUE_PROTOCOL, Write) == 8);
EFI_PROTOCOL_GUID_OF(PLATFORM_VALUE_PROTOCOL, PLATFORM_VALUE_PROTOCOL_GUID);

// The value written for the boot of an encrypted disk.
inline constexpr UINT32 PLATFORM_VALUE_ENCRYPTED_BOOT = 2;
