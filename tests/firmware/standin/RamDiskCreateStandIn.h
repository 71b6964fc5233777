// The platform's RAM-disk creation service where the platform has none: CreateRamDisk takes pages
// of boot-services memory, clears them and hands them to the firmware's own RAM-disk driver, so
// the disk the recovery formats is served by the firmware's Block I/O, Disk I/O and partition
// drivers, not by ours.
#pragma once

#include "platform/uefi/SystemTable.h"

// Installs RAM_DISK_CREATE_PROTOCOL on a new handle. A firmware without EFI_RAM_DISK_PROTOCOL
// still gets the service; its CreateRamDisk then answers with the firmware's look-up status.
[[nodiscard]] EFI_STATUS InstallRamDiskCreateStandIn();
