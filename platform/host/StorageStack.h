// The storage pieces of the simulated platform wired together as firmware has them: the RAM-disk
// service, the partition driver (which tells the file-system layer before a partition goes) and
// the FAT file-system layer.
#pragma once

#include "FatVolumeLayer.h"
#include "PartitionDriver.h"
#include "RamDiskService.h"

namespace sim {

class StorageStack {
public:
  explicit StorageStack(EFI_BOOT_SERVICES *BootServices);
  ~StorageStack() { Stop(); }
  StorageStack(const StorageStack &) = delete;
  StorageStack &operator=(const StorageStack &) = delete;

  // Installs the RAM-disk service (the first time) and starts both drivers listening for Block I/O.
  EFI_STATUS Start();
  // Volumes off, partitions gone, disks removed, drivers no longer listening: every page the disks
  // took goes back, so a test's leak check sees only what the code under test kept. The service
  // stays installed; Start brings the drivers back.
  void Stop();

  RamDiskService RamDisks;
  PartitionDriver Partitions;
  FatVolumeLayer Volumes;

private:
  bool ServiceInstalled_ = false;
};

} // namespace sim
