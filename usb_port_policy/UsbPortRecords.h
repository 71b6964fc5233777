// The byte layouts of the two variables the USB port policy works with: what the platform
// implements (written at every boot for setup to read) and the user's choices (written by the
// setup browser through the port checkboxes, read here).
#pragma once

#include "platform/uefi/Base.h"

inline constexpr CHAR16 USB_PORT_IMPLEMENTATION_VARIABLE_NAME[] = u"ExUsbPortImplementation";
inline constexpr CHAR16 USB_PORT_CONFIG_VARIABLE_NAME[] = u"ExUsbPortConfig";
inline constexpr CHAR16 USB_CONTROL_OPTIONS_VARIABLE_NAME[] = u"KX_UsbControlOptions";

// Sides of the chassis are numbered 1-6: front, rear, left, right, top, bottom. Each has at most
// ten ports, and the setup page offers a checkbox for each.
inline constexpr UINTN USB_SIDE_COUNT = 6;
inline constexpr UINTN USB_MAX_PORTS_PER_SIDE = 10;

#pragma pack(push, 1)

struct UsbPortImplementation {
  UINT8 UsbControlMode;
  UINT8 SidePortCount[USB_SIDE_COUNT]; // mode 1 only
  UINT8 Reserved7;
  UINT8 Group18Present; // mode 1 only: bit 0 of the group's value
  UINT8 RecordKind;     // always 2
  UINT8 Capabilities[6];
  UINT8 Reserved16[8];
};
static_assert(sizeof(UsbPortImplementation) == 24);
static_assert(offsetof(UsbPortImplementation, SidePortCount) == 1);
static_assert(offsetof(UsbPortImplementation, Reserved7) == 7);
static_assert(offsetof(UsbPortImplementation, Group18Present) == 8);
static_assert(offsetof(UsbPortImplementation, RecordKind) == 9);
static_assert(offsetof(UsbPortImplementation, Capabilities) == 10);
static_assert(offsetof(UsbPortImplementation, Reserved16) == 16);

inline constexpr UINT8 USB_PORT_IMPLEMENTATION_KIND = 2;
// With every port forced off the record tells setup that nothing is implemented: bytes 0-16 zero.
inline constexpr UINTN USB_PORT_IMPLEMENTATION_FORCED_OFF_ZEROED = 17;

// One byte a checkbox; setup stores 1 for on and 0 for off, and only bit 0 counts.
struct UsbPortSideConfig {
  UINT8 Enable;
  UINT8 Port[USB_MAX_PORTS_PER_SIDE]; // ports 1-10
};
static_assert(sizeof(UsbPortSideConfig) == 11);

struct UsbPortConfig {
  UINT8 GlobalEnable; // mode 2
  UsbPortSideConfig Side[USB_SIDE_COUNT];
  UINT8 Reserved67;
  UINT8 Group18Enable;
  UINT8 PadControl; // non-zero switches the auxiliary output on
};
static_assert(sizeof(UsbPortConfig) == 70);
static_assert(offsetof(UsbPortConfig, Side) == 1);
static_assert(offsetof(UsbPortConfig, Side[1]) == 12);
static_assert(offsetof(UsbPortConfig, Side[5].Port[9]) == 1 + 11 * 5 + 10);
static_assert(offsetof(UsbPortConfig, Reserved67) == 67);
static_assert(offsetof(UsbPortConfig, Group18Enable) == 68);
static_assert(offsetof(UsbPortConfig, PadControl) == 69);

#pragma pack(pop)

// Where the setup page's checkbox of port n (1-10) of side s (1-6) stores its byte.
constexpr UINT16 PortConfigOffset(UINTN Side, UINTN Port) { return static_cast<UINT16>(1 + 11 * (Side - 1) + Port); }
static_assert(PortConfigOffset(1, 1) == offsetof(UsbPortConfig, Side[0].Port[0]));
static_assert(PortConfigOffset(2, 3) == offsetof(UsbPortConfig, Side[1].Port[2]));
