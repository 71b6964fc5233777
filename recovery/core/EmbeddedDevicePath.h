// Where the embedded recovery device sits, as the two outside services describe it: a device path
// every path of the device begins with, or the PCI device and function it hangs off.
#pragma once

#include "platform/uefi/DevicePath.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "recovery/boot/RecoveryBoot.h"

// The embedded-device-path service's path (the service keeps it); null without the service or
// when its answer is not a well-formed path. The service is kept once found.
const EFI_DEVICE_PATH_PROTOCOL *EmbeddedDeviceReferencePath();
// Fills the 7-byte location record from the embedded-device service, cleared first. The locate
// or call status on failure; EFI_NOT_FOUND for a service without an interface.
[[nodiscard]] EFI_STATUS ReadEmbeddedDeviceLocation(UINT8 (&Location)[EMBEDDED_DEVICE_LOCATION_SIZE]);

// True when Option boots from the embedded recovery device: its path begins with the reference
// path (end node not compared), or, without a reference path, it passes through the PCI function
// the embedded-device service names. Neither service: false.
BOOLEAN IsOnEmbeddedDevice(const LoadOption &Option);
