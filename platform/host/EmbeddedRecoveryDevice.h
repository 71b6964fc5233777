// The embedded OS recovery device as a platform presents it: a volume behind a PCI function, the
// embedded-device service (active, its location record naming that PCI function) and the
// embedded-device-path service naming the volume's device path. Tests put the agent's files on
// Volume and steer the services through Script.
#pragma once

#include <vector>

#include "platform/standin/RecoveryPlatformStandIn.h"
#include "MemoryVolume.h"

namespace sim {

class EmbeddedRecoveryDevice {
public:
  explicit EmbeddedRecoveryDevice(UINT8 PciDevice = 0x1D, UINT8 PciFunction = 0);

  // The volume on a new handle with the device path, and both services (the path service only
  // when WithPathService, so a test can make the driver fall back to the PCI location).
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, bool WithPathService = true);

  const std::vector<UINT8> &DevicePathBytes() const { return Path_; }

  MemoryVolume Volume;
  RecoveryPlatformScript Script{};

private:
  std::vector<UINT8> Path_;
};

} // namespace sim
