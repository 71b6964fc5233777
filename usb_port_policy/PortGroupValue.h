// The 16-bit port-group values exchanged with the platform's USB port control service, and the
// arithmetic that turns the user's checkboxes into them.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINT8 USB_GROUP_GLOBAL = 0;
inline constexpr UINT8 USB_GROUP_FIRST_SIDE = 1; // sides 1-6 are groups 1-6
inline constexpr UINT8 USB_GROUP_FURTHER = 7;
inline constexpr UINT8 USB_GROUP_18 = 18;

inline constexpr UINT16 GROUP_PRESENT = 0x0001;
inline constexpr UINT16 GROUP_ENABLED = 0x0002;
inline constexpr UINT16 GROUP_SIDE_MARK = 0x0004;
inline constexpr UINT16 GROUP_PORT_BITS = 0x0FF8; // ports 1-9 at bits 3-11
// What survives from the previous side's value when the next side starts: the present and side
// bits and the high nibble (always zero in what we write).
inline constexpr UINT16 GROUP_SIDE_KEEP = 0xF007;
// Where port bits may land: the mask removes anything a shift carries out of bits 2-11, and with
// it port 10, which would need bit 12 (no value the service takes carries it).
inline constexpr UINT16 GROUP_PORT_WINDOW = 0x0FFC;
// Bits 12-15 are zero in every value we write.
inline constexpr UINT16 GROUP_WRITABLE = 0x0FFF;

// The value of a side as it starts: the enable bit replaced, the port bits cleared, the side mark set.
constexpr UINT16 SideGroupStart(UINT16 Previous, UINT8 SideEnable) {
  return static_cast<UINT16>((((Previous & ~GROUP_ENABLED) | ((SideEnable & 1) << 1)) & GROUP_SIDE_KEEP) |
                             GROUP_SIDE_MARK);
}

// Port n (1-10) added to a side's value: on only when both its own byte and the side's byte have
// bit 0 set, so a disabled side clears every port, and a byte holding more than bit 0 cannot
// switch on the neighbouring port.
constexpr UINT16 WithPort(UINT16 Value, UINT8 PortEnable, UINT8 SideEnable, UINTN Port) {
  return static_cast<UINT16>(Value | (((UINT32(PortEnable & SideEnable & 1)) << (Port + 2)) & GROUP_PORT_WINDOW));
}

// Group 18 keeps what the platform reports, the enable bit excepted.
constexpr UINT16 Group18Value(UINT16 Reported, UINT8 Group18Enable, UINT8 RearEnable) {
  return static_cast<UINT16>(((Reported & ~GROUP_ENABLED) | ((Group18Enable & RearEnable & 1) << 1)) & GROUP_WRITABLE);
}

static_assert(WithPort(WithPort(SideGroupStart(0, 1), 1, 1, 1), 1, 1, 3) == 0x2E);
static_assert(WithPort(SideGroupStart(0, 1), 1, 1, 10) == SideGroupStart(0, 1));
