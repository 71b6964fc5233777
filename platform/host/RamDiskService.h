// The platform's RAM-disk creation service (RAM_DISK_CREATE_PROTOCOL), as a stand-in a test
// scripts. CreateRamDisk takes the disk's memory as pages from the boot services, so the
// allocation tracker sees it and can make it fail, and installs a handle with Block I/O, Disk I/O
// and a RAM-disk device path. The disk stays until the test removes it: nothing in the firmware
// takes a RAM disk back on its own.
#pragma once

#include <memory>
#include <vector>

#include "platform/services/RamDiskCreate.h"
#include "BlockDevice.h"

namespace sim {

class RamDiskService {
public:
  explicit RamDiskService(EFI_BOOT_SERVICES *BootServices) : BootServices_(BootServices) {}
  ~RamDiskService();
  RamDiskService(const RamDiskService &) = delete;
  RamDiskService &operator=(const RamDiskService &) = delete;

  EFI_STATUS Install(); // the protocol, on a handle of its own

  // Script. Whether the memory starts zeroed is the service's own business: by default it holds
  // whatever the pages held (the allocation tracker's fill byte), as uncleared memory would.
  void SetBlockSize(UINT32 BlockSize) { BlockSize_ = BlockSize; }
  void SetStartZeroed(bool Zeroed) { StartZeroed_ = Zeroed; }
  void FailNextCreate(EFI_STATUS Status) { NextFailure_ = Status; }
  void ReturnNullHandle(bool Null) { ReturnNull_ = Null; }
  // The N-th write to the next disk created fails with Status (see DiskStorage::FailWrite).
  void FailNextDiskWrite(unsigned long Nth, EFI_STATUS Status) {
    NextDiskWriteFailure_ = Nth;
    NextDiskWriteStatus_ = Status;
  }

  // Inspection.
  const std::vector<UINT64> &RequestedSizes() const { return Requested_; }
  const std::vector<std::unique_ptr<DiskDevice>> &Disks() const { return Disks_; }
  DiskDevice *LastDisk() const { return Disks_.empty() ? nullptr : Disks_.back().get(); }
  // Uninstalls every disk; each one's pages go back when nothing refers to its storage any more.
  void RemoveAll();

private:
  friend struct RamDiskCalls;
  EFI_STATUS Create(UINT64 Size, EFI_HANDLE *DiskHandle);
  std::shared_ptr<MemoryStorage> TakePages(UINT64 Size, EFI_STATUS &Status);

  struct Instance {
    RAM_DISK_CREATE_PROTOCOL Protocol;
    RamDiskService *Service;
  };
  EFI_BOOT_SERVICES *BootServices_;
  Instance Instance_{};
  EFI_HANDLE Handle_ = nullptr;
  UINT32 BlockSize_ = 512;
  bool StartZeroed_ = false;
  bool ReturnNull_ = false;
  EFI_STATUS NextFailure_ = EFI_SUCCESS;
  unsigned long NextDiskWriteFailure_ = 0;
  EFI_STATUS NextDiskWriteStatus_ = EFI_SUCCESS;
  std::vector<UINT64> Requested_;
  std::vector<std::unique_ptr<DiskDevice>> Disks_;
};

} // namespace sim
