// What a firmware partition driver finds on a disk: the partitions of a valid GPT (the primary
// copy, or the backup when the primary is damaged) or of a legacy MBR, each with the hard-drive
// device-path node its child handle carries. Everything read is outside input: checksums, sizes
// and ranges are checked before anything is believed.
#pragma once

#include <vector>

#include "platform/uefi/BlockIo.h"
#include "platform/uefi/DevicePath.h"

namespace sim {

struct FoundPartition {
  EFI_LBA StartingLba;
  EFI_LBA EndingLba;
  HARDDRIVE_DEVICE_PATH Node;
};

std::vector<FoundPartition> ReadPartitionTable(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo);

} // namespace sim
