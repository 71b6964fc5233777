// What the firmware's FAT driver checks before it mounts a volume, for the simulated file-system
// layer: a FAT32 boot sector that agrees with the device, an FSInfo sector, FATs that cover every
// cluster, and a root directory chain. The stand-in volume it mounts is an empty one, so a root
// directory that already holds entries (or old bytes that read as entries) is refused too.
#pragma once

#include <string>

#include "platform/uefi/BlockIo.h"

namespace sim {

struct Fat32Probe {
  bool Mountable = false;
  std::string Refusal; // why not, when not
  UINT32 BytesPerSector = 0;
  UINT32 SectorsPerCluster = 0;
  UINT32 Clusters = 0;
  UINT32 VolumeId = 0;
};

Fat32Probe ProbeFat32(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo);

} // namespace sim
