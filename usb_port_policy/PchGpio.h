// General-purpose I/O pads of the platform controller hub, programmed through its private
// configuration register window, with the ownership check and the configuration locks that the
// hub enforces. A locked pad is unlocked through a sideband message and locked again afterwards.
#pragma once

#include "platform/uefi/Base.h"

// Which hub this is: 2, or 1 for every other (unknown hubs are treated like series 1).
inline constexpr UINT8 PCH_SERIES_1 = 1;
inline constexpr UINT8 PCH_SERIES_2 = 2;
inline constexpr UINT8 PCH_SERIES_UNKNOWN = 0xFF;
UINT8 PchSeries();

// A pad number: bits 24-31 the chip id (4 on series 2, 3 otherwise), bits 16-23 the group index,
// bits 0-15 the pad within the group. Bits 16-31 together name the group for the lock routines.
typedef UINT32 GPIO_PAD;
constexpr UINT8 GpioPadChip(GPIO_PAD Pad) { return static_cast<UINT8>(Pad >> 24); }
constexpr UINT8 GpioPadGroupIndex(GPIO_PAD Pad) { return static_cast<UINT8>(Pad >> 16); }
constexpr UINT16 GpioPadIndex(GPIO_PAD Pad) { return static_cast<UINT16>(Pad); }
constexpr UINT16 GpioPadGroup(GPIO_PAD Pad) { return static_cast<UINT16>(Pad >> 16); }

// The pad that drives the auxiliary switch: pad 19 of group 10.
GPIO_PAD AuxSwitchPad();

// Pad modes as the caller gives them; bits 1-3 select the native function, so 1 is plain GPIO.
inline constexpr UINT32 GPIO_MODE_GPIO = 1;

BOOLEAN GpioIsPadValid(GPIO_PAD Pad);
// The two-bit owner of the pad (0 = host software). EFI_INVALID_PARAMETER for an invalid pad.
[[nodiscard]] EFI_STATUS GpioGetPadOwnership(GPIO_PAD Pad, UINT8 *Owner);
// Each: EFI_INVALID_PARAMETER for an invalid pad, EFI_UNSUPPORTED for one the host does not own.
[[nodiscard]] EFI_STATUS GpioSetPadMode(GPIO_PAD Pad, UINT32 Mode);
[[nodiscard]] EFI_STATUS GpioSetPadOutput(GPIO_PAD Pad);           // RX off, TX on
[[nodiscard]] EFI_STATUS GpioSetPadTx(GPIO_PAD Pad, UINT32 Level); // a level above 1 is refused
// DW0 = (DW0 AND AndMask) OR OrMask, unlocking a locked pad around the write. Nothing happens
// for an invalid pad: it has no registers in the window.
VOID GpioWritePadDw0(GPIO_PAD Pad, UINT32 AndMask, UINT32 OrMask);
