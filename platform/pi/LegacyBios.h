// The Legacy BIOS protocol of the compatibility support module: real-mode software interrupts for
// components that still talk to a legacy video BIOS. Only Int86 is called by this system; the
// other members keep their slots so the table keeps its layout.
#pragma once

#include "platform/uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID = {
    0xdb9a1e3d, 0x45cb, 0x4abb, {0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d}};

// The register image handed to the interrupt and read back from it, in its 32-bit view: the
// 16-bit registers are the low halves (AX at byte 0, BX at 4, CX at 8, ...).
struct EFI_IA32_REGISTER_SET {
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  UINT32 EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48);
static_assert(offsetof(EFI_IA32_REGISTER_SET, EBX) == 4);
static_assert(offsetof(EFI_IA32_REGISTER_SET, ECX) == 8);
static_assert(offsetof(EFI_IA32_REGISTER_SET, ES) == 28);
static_assert(offsetof(EFI_IA32_REGISTER_SET, EBP) == 40);

struct EFI_LEGACY_BIOS_PROTOCOL;

// TRUE when the interrupt returned with the carry flag set.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_INT86)(IN EFI_LEGACY_BIOS_PROTOCOL *This, IN UINT8 BiosInt,
                                               IN OUT EFI_IA32_REGISTER_SET *Regs);

struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_INT86 Int86;
  VOID *FarCall86;
  VOID *CheckPciRom;
  VOID *InstallPciRom;
  VOID *LegacyBoot;
  VOID *UpdateKeyboardLedStatus;
  VOID *GetBbsInfo;
  VOID *ShadowAllLegacyOproms;
  VOID *PrepareToBootEfi;
  VOID *GetLegacyRegion;
  VOID *CopyLegacyRegion;
  VOID *BootUnconventionalDevice;
};
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 12 * 8);
EFI_PROTOCOL_GUID_OF(EFI_LEGACY_BIOS_PROTOCOL, EFI_LEGACY_BIOS_PROTOCOL_GUID);
