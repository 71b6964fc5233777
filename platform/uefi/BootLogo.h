// The Boot Logo protocol: told whether a logo is on the screen, so the OS loader can keep or
// clear it.
#pragma once

#include "GraphicsOutput.h"

inline constexpr EFI_GUID EFI_BOOT_LOGO_PROTOCOL_GUID = {
    0xcdea2bd3, 0xfc25, 0x4c1c, {0xb9, 0x7c, 0xb3, 0x11, 0x86, 0x06, 0x49, 0x90}};

struct EFI_BOOT_LOGO_PROTOCOL;

// A null BltBuffer with all coordinates 0 says that no logo is shown.
typedef EFI_STATUS(EFIAPI *EFI_SET_BOOT_LOGO)(IN EFI_BOOT_LOGO_PROTOCOL *This,
                                              IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL,
                                              IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width,
                                              IN UINTN Height);

struct EFI_BOOT_LOGO_PROTOCOL {
  EFI_SET_BOOT_LOGO SetBootLogo;
};
EFI_PROTOCOL_GUID_OF(EFI_BOOT_LOGO_PROTOCOL, EFI_BOOT_LOGO_PROTOCOL_GUID);
