// What the stand-in takes from its load options. Started by the runner it gets none, and the
// scenario sets what it needs through the stand-in's services before it starts a driver. Started by
// the firmware's boot manager from a Driver#### option, with the drivers after it in the same
// pass, there is no moment in between for the runner: the option's data carries the platform's
// settings instead, and the stand-in puts them in place before its entry returns.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINT32 KX_STANDIN_LOAD_OPTIONS_SIGNATURE = 0x4F53584B; // "KXSO" in memory order

#pragma pack(push, 1)
struct KX_STANDIN_LOAD_OPTIONS {
  UINT32 Signature;
  // The USB layout the port driver reads at its entry: control mode, front and rear port counts
  // (the platform tokens 374, 443 and 404).
  UINT8 UsbControlMode;
  UINT8 UsbFrontPorts;
  UINT8 UsbRearPorts;
  // Non-zero: the stand-in plays the platform's boot flow for the display driver (see
  // tests/firmware/standin/BootFlowStandIn.h), which no runner step can do in that pass.
  UINT8 PlatformBootFlow;
};
#pragma pack(pop)
static_assert(sizeof(KX_STANDIN_LOAD_OPTIONS) == 8);
static_assert(offsetof(KX_STANDIN_LOAD_OPTIONS, UsbControlMode) == 4);
static_assert(offsetof(KX_STANDIN_LOAD_OPTIONS, UsbRearPorts) == 6);
static_assert(offsetof(KX_STANDIN_LOAD_OPTIONS, PlatformBootFlow) == 7);

inline constexpr UINTN KX_USB_CONTROL_MODE_TOKEN = 374;
inline constexpr UINTN KX_USB_FRONT_PORTS_TOKEN = 443;
inline constexpr UINTN KX_USB_REAR_PORTS_TOKEN = 404;

// What the stand-in's boot flow saw, published on a handle of its own while it plays the flow; the
// runner reads it in place. The two boot moments are counted by members of the stand-in's own,
// armed at its entry: what the firmware signalled once the stand-in (and the drivers after it) was in.
inline constexpr EFI_GUID KX_BOOT_FLOW_RECORD_PROTOCOL_GUID = {
    0x3f0b8a52, 0x7d1e, 0x4c09, {0xa4, 0x6b, 0x15, 0xe2, 0x9c, 0x70, 0x38, 0xd1}};

struct KX_BOOT_FLOW_RECORD_PROTOCOL {
  UINT32 DisplayStepRuns;      // times the flow ran its display step, through the member
  BOOLEAN DisplayStepWrapped;  // the member was no longer the platform's own when it ran
  UINT32 PlatformStepCalls;    // times the platform's own step was reached (through the wrapper)
  UINT32 PciCommandSetSignals; // times the display driver announced its command-register pass
  UINT32 EndOfDxeSignals;
  UINT32 ReadyToBootSignals;
};
