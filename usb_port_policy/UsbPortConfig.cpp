/*
 * Turns the user's record into 16-bit group values for the port control service, and reads the
 * groups back to tell whether all ports are off. The mode selects the groups: sides and group 18
 * in per-port mode, group 0 in global mode. The service comes from the shared gUsbPortPolicy, and
 * the writers do nothing without it. A group the service refuses is traced and does not stop the
 * ones after it.
 */
#include "UsbPortConfig.h"

#include "PortGroupValue.h"
#include "UsbPortPolicyState.h"
#include "UsbPortTokens.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Variables.h"
#include "platform/services/KxVariables.h"

namespace {

VOID SetGroup(USB_PORT_CONTROL_PROTOCOL *Control, UINT16 Value, UINT8 Group) {
  EFI_STATUS Status = Control->SetPortGroup(Value, Group);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPortGroup", Status);
  }
}

VOID ApplySides(USB_PORT_CONTROL_PROTOCOL *Control, const UsbPortConfig &Config) {
  UINT16 Value = 0;
  for (UINTN Side = 1; Side <= USB_SIDE_COUNT; Side++) {
    UINT8 Count = SidePortCount(Side);
    if (Count == 0) {
      continue;
    }
    const UsbPortSideConfig &Choice = Config.Side[Side - 1];
    // Value carries over from the previous side, but its enable and port bits are replaced. An
    // enabled side with only port 2 on gives 0x0016; a disabled side after it starts at 0x0004 and
    // stays there, whatever its port bytes hold.
    Value = SideGroupStart(Value, Choice.Enable);
    for (UINTN Port = 1; Port <= Count; Port++) {
      Value = WithPort(Value, Choice.Port[Port - 1], Choice.Enable, Port);
    }
    SetGroup(Control, Value, static_cast<UINT8>(USB_GROUP_FIRST_SIDE + Side - 1));
  }
  UINT16 Reported = Control->GetPortGroup(USB_GROUP_18);
  if ((Reported & GROUP_PRESENT) != 0) {
    // Side[1] is side 2, the rear: group 18 is enabled only when its own choice and the rear's are
    // both on.
    SetGroup(Control, Group18Value(Reported, Config.Group18Enable, Config.Side[1].Enable), USB_GROUP_18);
  }
}

} // namespace

EFI_STATUS ReadUsbPortConfig(UsbPortConfig *Config) {
  PoolPtr<UINT8> Value;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariable(USB_PORT_CONFIG_VARIABLE_NAME, &KX_VARIABLE_GUID, Value.outVoid(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadUsbPortConfig", Status);
    return Status;
  }
  // A longer variable is accepted and only its leading part copied. For a short one the trace
  // shows the bad size, while the caller sees EFI_NOT_FOUND.
  if (Size < sizeof(UsbPortConfig)) {
    TRACE_FAILURE("ReadUsbPortConfig", EFI_BAD_BUFFER_SIZE);
    return EFI_NOT_FOUND;
  }
  CopyMem(Config, Value.get(), sizeof(UsbPortConfig));
  return EFI_SUCCESS;
}

VOID ApplyUsbPortConfig(UINT8 Mode, const UsbPortConfig &Config) {
  USB_PORT_CONTROL_PROTOCOL *Control = gUsbPortPolicy.PortControl;
  if (Control == nullptr) {
    return;
  }
  if (Mode == USB_CONTROL_PER_PORT) {
    ApplySides(Control, Config);
  } else if (Mode == USB_CONTROL_GLOBAL) {
    SetGroup(Control, static_cast<UINT16>((Config.GlobalEnable & 1) << 1), USB_GROUP_GLOBAL);
  }
}

BOOLEAN AllUsbPortsOff(UINT8 Mode) {
  USB_PORT_CONTROL_PROTOCOL *Control = gUsbPortPolicy.PortControl;
  if (Mode != USB_CONTROL_PER_PORT && Mode != USB_CONTROL_GLOBAL) {
    return TRUE;
  }
  // Without the service nothing is known of the ports, and "all off" would be a claim.
  if (Control == nullptr) {
    return FALSE;
  }
  if (Mode == USB_CONTROL_PER_PORT) {
    for (UINTN Side = 1; Side <= USB_SIDE_COUNT; Side++) {
      if (SidePortCount(Side) == 0) {
        continue;
      }
      UINT16 Value = Control->GetPortGroup(static_cast<UINT8>(USB_GROUP_FIRST_SIDE + Side - 1));
      // A side is on only with its enable bit and at least one port bit: 0x0006 counts as off,
      // 0x000E as on.
      if ((Value & GROUP_ENABLED) != 0 && (Value & GROUP_PORT_BITS) != 0) {
        return FALSE;
      }
    }
    UINT16 Group18 = Control->GetPortGroup(USB_GROUP_18);
    return (Group18 & (GROUP_PRESENT | GROUP_ENABLED)) == (GROUP_PRESENT | GROUP_ENABLED) ? FALSE : TRUE;
  }
  return (Control->GetPortGroup(USB_GROUP_GLOBAL) & GROUP_ENABLED) == 0 ? TRUE : FALSE;
}

VOID SwitchAllGroupsOff() {
  USB_PORT_CONTROL_PROTOCOL *Control = gUsbPortPolicy.PortControl;
  if (Control == nullptr) {
    return;
  }
  constexpr UINT8 ORDER[] = {1, 2, 3, 4, 5, 6, USB_GROUP_FURTHER, USB_GROUP_18, USB_GROUP_GLOBAL};
  for (UINT8 Group : ORDER) {
    SetGroup(Control, 0, Group);
  }
}
