// Entry point of the UsbPortPolicyDxe image. All the driver's work happens here, once: publish
// what the platform implements, hand the user's choices to the port control service, set the
// auxiliary switch, add the setup checkboxes, register the device filter. The image stays only
// when the filter could be registered: its status is the entry's.
#include "AuxSwitch.h"
#include "UsbDeviceFilter.h"
#include "UsbPortConfig.h"
#include "UsbPortImplementation.h"
#include "UsbPortPage.h"
#include "UsbPortPolicyState.h"
#include "UsbPortTokens.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/services/KxVariables.h"

namespace {

struct AppliedConfig {
  BOOLEAN AllOff; // every port off as the platform now applies the groups
};

// The stored choices, when there are any, go to the port control service and the auxiliary
// switch. Without them nothing is written and the ports count as not all off.
AppliedConfig ApplyStoredConfig(UINT8 Mode) {
  UsbPortConfig Config;
  if (EFI_ERROR(ReadUsbPortConfig(&Config))) {
    return {FALSE};
  }
  ApplyUsbPortConfig(Mode, Config);
  BOOLEAN SwitchOn = Config.PadControl != 0;
  BOOLEAN AllOff = AllUsbPortsOff(Mode);
  if (AllPortsForcedOff()) {
    SwitchAllGroupsOff();
    SwitchOn = FALSE;
    AllOff = FALSE;
  }
  SetAuxSwitch(SwitchOn);
  return {AllOff};
}

// Setup's texts follow its language: each installation of the refresh protocol copies them again.
VOID ArmSetupStringsRefresh() {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RefreshUsbPortStrings, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CreateEvent", Status);
    return;
  }
  VOID *Registration = nullptr;
  Status = gBS->RegisterProtocolNotify(&SETUP_STRINGS_REFRESH_PROTOCOL_GUID, Event, &Registration);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("RegisterProtocolNotify", Status);
    gBS->CloseEvent(Event);
    return;
  }
  gUsbPortPolicy.SetupStringsRefreshEvent = Event;
}

EFI_STATUS RegisterFilter() {
  USB_PORT_CONTROL_PROTOCOL *Control = gUsbPortPolicy.PortControl;
  EFI_STATUS Status = Control == nullptr || Control->RegisterDeviceFilter == nullptr
                          ? EFI_NOT_FOUND
                          : Control->RegisterDeviceFilter(UsbDeviceFilter);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("RegisterDeviceFilter", Status);
  }
  return Status;
}

BOOLEAN ReadControlOptionsSet() {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = gRT->GetVariable(USB_CONTROL_OPTIONS_VARIABLE_NAME, &KX_VARIABLE_GUID, nullptr, &Size, &Value);
  return !EFI_ERROR(Status) && Value != 0 ? TRUE : FALSE;
}

VOID SetPortState(UINT8 Value) {
  EFI_STATUS Status = SetPortStateToken(Value);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPortStateToken", Status);
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI UsbPortPolicyEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  LocateUsbPortServices();
  UINT8 Mode = UsbControlMode();
  (VOID) WriteUsbPortImplementation(Mode);
  AppliedConfig Applied = ApplyStoredConfig(Mode);
  BOOLEAN ForcedOff = AllPortsForcedOff();
  if (Mode == USB_CONTROL_PER_PORT && !ForcedOff) {
    (VOID) BuildUsbPortPage();
    ArmSetupStringsRefresh();
  }
  EFI_STATUS Status = RegisterFilter();
  gUsbPortPolicy.ControlOptionsSet = ReadControlOptionsSet();
  if (Applied.AllOff || gUsbPortPolicy.ControlOptionsSet) {
    SetPortState(PORT_STATE_RESTRICTED);
  }
  if (ForcedOff) {
    SetPortState(PORT_STATE_FORCED_OFF);
  }
  if (EFI_ERROR(Status)) {
    ReleaseUsbPortPolicyState();
  }
  return Status;
}
