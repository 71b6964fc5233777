// What the USB port driver keeps for the boot: the services it located at start, the answer of
// "KX_UsbControlOptions" that the device filter consults, its own string package, the port name
// table of the setup page and the event that refreshes the page's texts.
#pragma once

#include "PortNameTable.h"
#include "platform/pi/Pcd.h"
#include "platform/services/UsbPortControl.h"
#include "platform/uefi/SystemTable.h"

struct UsbPortPolicyState {
  PCD_PROTOCOL *Pcd;
  USB_PORT_CONTROL_PROTOCOL *PortControl;
  BOOLEAN ControlOptionsSet;
  EFI_HII_HANDLE OwnHandle;
  PortNameTable *Names;
  EFI_EVENT SetupStringsRefreshEvent;
};

extern UsbPortPolicyState gUsbPortPolicy;

// What the platform's library constructors give the driver before its own work: the PCD and port
// control services, each null when the platform has none.
VOID LocateUsbPortServices();

// Gives back what the driver holds when its image is unloaded after a failed start: the refresh
// event (its function would be gone), the port name table and the own string package.
VOID ReleaseUsbPortPolicyState();
