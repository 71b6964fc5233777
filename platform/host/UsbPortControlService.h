// The platform's USB port control service as a test scripts it: groups that the platform has or
// lacks, values that come back as the platform applies them, the filter the driver registers, and
// the port query the filter asks its source. Every call goes on the timeline.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/services/UsbPortControl.h"
#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

struct PortQueryAnswer {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Group = 1;
  BOOLEAN FirstFlag = FALSE;
  BOOLEAN SecondFlag = TRUE;
  bool WritesAnswers = true; // false: the service fails without touching the out-parameters
};

struct PortGroupWrite {
  UINT8 Group;
  UINT16 Value;
};

class UsbPortControlService {
public:
  explicit UsbPortControlService(Timeline &Log);
  ~UsbPortControlService();
  UsbPortControlService(const UsbPortControlService &) = delete;
  UsbPortControlService &operator=(const UsbPortControlService &) = delete;

  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);

  // The platform has the group: its value reads with bit 0 set, whatever is written.
  void SetPresent(UINT8 Group, bool Present) { Present_[Group] = Present; }
  // What GetPortGroup answers for Group from now on, in place of the applied value (a platform
  // that answers nonsense).
  void OverrideAnswer(UINT8 Group, std::optional<UINT16> Value) { Override_[Group] = Value; }
  void SetSetStatus(EFI_STATUS Status) { SetStatus_ = Status; }
  void SetRegisterStatus(EFI_STATUS Status) { RegisterStatus_ = Status; }
  // The port query's answer, for every device.
  void SetQueryAnswer(PortQueryAnswer Answer) { Query_ = Answer; }

  UINT16 Applied(UINT8 Group) const;
  const std::vector<PortGroupWrite> &Writes() const { return Writes_; }
  USB_DEVICE_FILTER Filter() const { return Filter_; }
  // Asks the registered filter about Interface of Device, as the USB stack would.
  BOOLEAN Consult(const EFI_USB_INTERFACE_DESCRIPTOR &Interface, VOID *Device);

  // The members, reached through the protocol table.
  EFI_STATUS RegisterDeviceFilter(USB_DEVICE_FILTER Filter);
  EFI_STATUS QueryDevicePort(VOID *Device, UINT32 *Group, BOOLEAN *FirstFlag, BOOLEAN *SecondFlag);
  UINT16 GetPortGroup(UINT8 Group);
  EFI_STATUS SetPortGroup(UINT16 Value, UINT8 Group);

  USB_PORT_CONTROL_PROTOCOL Protocol{};

private:
  Timeline &Log_;
  std::map<UINT8, bool> Present_;
  std::map<UINT8, UINT16> Values_;
  std::map<UINT8, std::optional<UINT16>> Override_;
  std::vector<PortGroupWrite> Writes_;
  EFI_STATUS SetStatus_ = EFI_SUCCESS;
  EFI_STATUS RegisterStatus_ = EFI_SUCCESS;
  PortQueryAnswer Query_;
  USB_DEVICE_FILTER Filter_ = nullptr;
};

} // namespace sim
