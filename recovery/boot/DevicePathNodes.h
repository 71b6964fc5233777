// Questions about the nodes of a device path that the boot policy and the boot-image search ask.
// Every walk first checks that the path is well formed, so a broken path answers false.
#pragma once

#include "platform/uefi/DevicePath.h"

// True when some node before the end of the path has Type and SubType.
BOOLEAN HasDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType);

// True when some node is a messaging USB node (3/5).
BOOLEAN HasUsbNode(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The first node when it is a BBS node (5/1), the mark of a legacy boot option; null otherwise.
const EFI_DEVICE_PATH_PROTOCOL *LegacyBootNode(const EFI_DEVICE_PATH_PROTOCOL *Path);

// True when the path starts with a BBS node long enough to carry a device type and that type
// is DeviceType.
BOOLEAN IsLegacyBootDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 DeviceType);
