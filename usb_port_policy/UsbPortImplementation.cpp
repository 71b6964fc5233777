/*
 * Builds the implementation record in a local buffer and stores it as a variable in a single
 * write. The attributes of an existing variable are fetched first, because SetVariable refuses to
 * overwrite a variable under different attributes.
 */
#include "UsbPortImplementation.h"

#include "PortGroupValue.h"
#include "UsbPortPolicyState.h"
#include "UsbPortTokens.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/services/KxVariables.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The attributes of the variable as it is, or the default for a new one. The whole value is read:
// not every firmware reports the attributes along with EFI_BUFFER_TOO_SMALL.
UINT32 ExistingAttributes() {
  UINTN Size = 0;
  // With size 0 an existing variable answers EFI_BUFFER_TOO_SMALL and reports its size; any other
  // answer leads to the default attributes.
  if (gRT->GetVariable(USB_PORT_IMPLEMENTATION_VARIABLE_NAME, &KX_VARIABLE_GUID, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return NV_BS_RT;
  }
  PoolPtr<UINT8> Value(static_cast<UINT8 *>(AllocatePool(Size)));
  UINT32 Attributes = 0;
  // Zero attributes are not passed on, since SetVariable would take them as a request to delete
  // the variable.
  if (!Value ||
      EFI_ERROR(gRT->GetVariable(USB_PORT_IMPLEMENTATION_VARIABLE_NAME, &KX_VARIABLE_GUID, &Attributes, &Size,
                                 Value.get())) ||
      Attributes == 0) {
    return NV_BS_RT;
  }
  return Attributes;
}

} // namespace

EFI_STATUS WriteUsbPortImplementation(UINT8 Mode) {
  UsbPortImplementation Record;
  // The whole record is stored, so fields the mode leaves unset, such as the port counts in global
  // mode, must read as zero.
  ZeroMem(&Record, sizeof(Record));
  UINT32 Attributes = ExistingAttributes();
  Record.UsbControlMode = Mode;
  if (Mode == USB_CONTROL_PER_PORT) {
    for (UINTN Side = 1; Side <= USB_SIDE_COUNT; Side++) {
      Record.SidePortCount[Side - 1] = SidePortCount(Side);
    }
    if (gUsbPortPolicy.PortControl != nullptr) {
      Record.Group18Present = gUsbPortPolicy.PortControl->GetPortGroup(USB_GROUP_18) & GROUP_PRESENT;
    }
  }
  Record.RecordKind = USB_PORT_IMPLEMENTATION_KIND;
  for (UINTN Index = 0; Index < sizeof(Record.Capabilities); Index++) {
    Record.Capabilities[Index] = UsbCapability(Index);
  }
  // This comes after all fields are filled, as a later assignment could put values back into the
  // zeroed leading bytes.
  if (AllPortsForcedOff()) {
    ZeroMem(&Record, USB_PORT_IMPLEMENTATION_FORCED_OFF_ZEROED);
  }
  EFI_STATUS Status =
      gRT->SetVariable(USB_PORT_IMPLEMENTATION_VARIABLE_NAME, &KX_VARIABLE_GUID, Attributes, sizeof(Record), &Record);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteUsbPortImplementation", Status);
  }
  return Status;
}
