// The platform configuration tokens the USB port policy reads and the one it writes, by token
// number through PCD_PROTOCOL. Without the service every token reads as 0 / FALSE.
#pragma once

#include "UsbPortRecords.h"

inline constexpr UINTN USB_CONTROL_MODE_TOKEN = 374;
// Port counts, in side order front, rear, left, right, top, bottom.
inline constexpr UINTN SIDE_PORT_COUNT_TOKENS[USB_SIDE_COUNT] = {443, 404, 536, 515, 538, 494};
// Capabilities published in bytes 10-15 of the implementation record, in this order.
inline constexpr UINTN CAPABILITY_TOKENS[6] = {546, 441, 521, 360, 364, 402};
inline constexpr UINTN ALL_PORTS_OFF_TOKEN = 524;
inline constexpr UINTN PORT_STATE_TOKEN = 416;

inline constexpr UINT8 USB_CONTROL_PER_PORT = 1;
inline constexpr UINT8 USB_CONTROL_GLOBAL = 2;

inline constexpr UINT8 PORT_STATE_RESTRICTED = 2; // every port off, or control options set
inline constexpr UINT8 PORT_STATE_FORCED_OFF = 1; // every port forced off by the platform

UINT8 UsbControlMode();
// Ports on side 1-6. A count above the ten ports a side has checkboxes and bytes for is taken as
// ten: more would reach into the next side's bytes of the configuration.
UINT8 SidePortCount(UINTN Side);
BOOLEAN UsbCapability(UINTN Index);
BOOLEAN AllPortsForcedOff();
[[nodiscard]] EFI_STATUS SetPortStateToken(UINT8 Value);
