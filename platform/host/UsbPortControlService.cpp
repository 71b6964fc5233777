/*
 * Answers the USB port control protocol from what a test scripted. The plain functions in the
 * protocol table forward through gService to the instance constructed last, so they may be called
 * only while it lives. A successful write lands in Values_, and a read goes through Applied unless
 * the test has overridden that group's answer.
 */
#include "UsbPortControlService.h"

namespace sim {

namespace {

// The protocol's members take no instance pointer, so the one live service is found here.
UsbPortControlService *gService = nullptr;

EFI_STATUS EFIAPI RegisterMember(USB_DEVICE_FILTER Filter) { return gService->RegisterDeviceFilter(Filter); }
EFI_STATUS EFIAPI QueryMember(VOID *Device, UINT32 *Group, BOOLEAN *First, BOOLEAN *Second) {
  return gService->QueryDevicePort(Device, Group, First, Second);
}
UINT16 EFIAPI GetMember(UINT8 Group) { return gService->GetPortGroup(Group); }
EFI_STATUS EFIAPI SetMember(UINT16 Value, UINT8 Group) { return gService->SetPortGroup(Value, Group); }

} // namespace

UsbPortControlService::UsbPortControlService(Timeline &Log) : Log_(Log) {
  gService = this;
  Protocol = {RegisterMember, QueryMember, GetMember, SetMember};
}

UsbPortControlService::~UsbPortControlService() {
  // An older instance destroyed after a newer one was built must not clear the newer one's
  // pointer.
  if (gService == this) {
    gService = nullptr;
  }
}

EFI_STATUS UsbPortControlService::Install(EFI_BOOT_SERVICES *BootServices) {
  // A null handle asks the firmware to create a new one for the protocol.
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &USB_PORT_CONTROL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &Protocol);
}

// Bit 0 comes from Present_ alone: a stored 0x0006 reads as 0x0007 when the group is present, and
// a stored 0x0007 as 0x0006 when it is not. A group never written counts as 0.
UINT16 UsbPortControlService::Applied(UINT8 Group) const {
  auto Found = Values_.find(Group);
  UINT16 Value = Found == Values_.end() ? 0 : Found->second;
  auto Present = Present_.find(Group);
  return Present != Present_.end() && Present->second ? static_cast<UINT16>(Value | 1)
                                                      : static_cast<UINT16>(Value & ~1);
}

BOOLEAN UsbPortControlService::Consult(const EFI_USB_INTERFACE_DESCRIPTOR &Interface, VOID *Device) {
  if (Filter_ == nullptr) {
    Log_.Record("Fault", "USB device filter consulted before one was registered");
    return TRUE;
  }
  return Filter_(&Protocol, 0, &Interface, Device);
}

EFI_STATUS UsbPortControlService::RegisterDeviceFilter(USB_DEVICE_FILTER Filter) {
  Log_.Record("UsbRegisterDeviceFilter", "status=" + HexText(RegisterStatus_));
  // A refused registration leaves the earlier filter in place.
  if (!EFI_ERROR(RegisterStatus_)) {
    Filter_ = Filter;
  }
  return RegisterStatus_;
}

EFI_STATUS UsbPortControlService::QueryDevicePort(VOID *Device, UINT32 *Group, BOOLEAN *FirstFlag,
                                                  BOOLEAN *SecondFlag) {
  (void)Device;
  if (Group == nullptr || FirstFlag == nullptr || SecondFlag == nullptr) {
    Log_.Record("Fault", "USB port query without its out-parameters");
    return EFI_INVALID_PARAMETER;
  }
  // The scripted status is returned either way; without answers the caller's variables keep what
  // they held.
  if (Query_.WritesAnswers) {
    *Group = Query_.Group;
    *FirstFlag = Query_.FirstFlag;
    *SecondFlag = Query_.SecondFlag;
  }
  return Query_.Status;
}

UINT16 UsbPortControlService::GetPortGroup(UINT8 Group) {
  auto Override = Override_.find(Group);
  // An override set to nullopt counts as none. A real one is returned as it stands, bit 0
  // included.
  UINT16 Value = Override != Override_.end() && Override->second ? *Override->second : Applied(Group);
  Log_.Record("UsbGetPortGroup", "group=" + std::to_string(Group) + " value=" + HexText(Value));
  return Value;
}

EFI_STATUS UsbPortControlService::SetPortGroup(UINT16 Value, UINT8 Group) {
  Log_.Record("UsbSetPortGroup", "group=" + std::to_string(Group) + " value=" + HexText(Value));
  // Kept before the status is checked, so Writes_ also shows refused attempts, while Values_
  // changes only on success.
  Writes_.push_back({Group, Value});
  if (!EFI_ERROR(SetStatus_)) {
    Values_[Group] = Value;
  }
  return SetStatus_;
}

} // namespace sim
