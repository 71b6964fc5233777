/*
 * Holds the driver's shared state, fills its service pointers at start and empties it after a
 * failed start.
 */
#include "UsbPortPolicyState.h"

#include "platform/lib/Globals.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/ServiceLookup.h"

IMAGE_STATE(UsbPortPolicy) constinit UsbPortPolicyState gUsbPortPolicy = {};
IMAGE_STATE_REGISTER(UsbPortPolicy);

// Must run before the first token read: while Pcd is null, UsbControlMode returns 0 and no setup
// page is built.
VOID LocateUsbPortServices() {
  gUsbPortPolicy.Pcd = LocateService<PCD_PROTOCOL>();
  gUsbPortPolicy.PortControl = LocateService<USB_PORT_CONTROL_PROTOCOL>();
}

VOID ReleaseUsbPortPolicyState() {
  // Null when the refresh was never armed, as in any mode but 1.
  if (gUsbPortPolicy.SetupStringsRefreshEvent != nullptr) {
    gBS->CloseEvent(gUsbPortPolicy.SetupStringsRefreshEvent);
    gUsbPortPolicy.SetupStringsRefreshEvent = nullptr;
  }
  FreePortNameTable(gUsbPortPolicy.Names);
  HiiRemovePackageList(gUsbPortPolicy.OwnHandle);
  gUsbPortPolicy.OwnHandle = nullptr;
}
