// The firmware's partition driver, simulated. Whenever Block I/O is installed or reinstalled on a
// whole disk (a reinstallation is how code tells drivers that what they read is stale), or when
// ConnectController reaches a disk through a connector that calls Connect, it reads the disk's
// partition table and replaces the disk's child handles: one per partition, each carrying a
// logical-partition Block I/O, a Disk I/O and the disk's device path extended by a hard-drive node.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "BlockDevice.h"
#include "BlockIoWatch.h"
#include "PartitionTable.h"

namespace sim {

// A partition: a window onto its parent's Disk I/O, flushed through the parent's Block I/O.
class PartitionDevice : public BlockDevice {
public:
  PartitionDevice(EFI_BLOCK_IO_PROTOCOL *ParentBlockIo, EFI_DISK_IO_PROTOCOL *ParentDiskIo,
                  const FoundPartition &Partition);
  const FoundPartition &Partition() const { return Partition_; }

protected:
  EFI_STATUS ReadBytes(UINT64 Offset, UINTN Length, VOID *Buffer) override;
  EFI_STATUS WriteBytes(UINT64 Offset, UINTN Length, const VOID *Buffer) override;
  EFI_STATUS Flush() override;

private:
  UINT64 Base() const { return Partition_.StartingLba * Media.BlockSize; }
  EFI_BLOCK_IO_PROTOCOL *ParentBlockIo_;
  EFI_DISK_IO_PROTOCOL *ParentDiskIo_;
  FoundPartition Partition_;
};

class PartitionDriver {
public:
  explicit PartitionDriver(EFI_BOOT_SERVICES *BootServices)
      : BootServices_(BootServices), Watch_(BootServices, [this](EFI_HANDLE Disk) { (void)Connect(Disk); }) {}
  ~PartitionDriver();
  PartitionDriver(const PartitionDriver &) = delete;
  PartitionDriver &operator=(const PartitionDriver &) = delete;

  // From now on every Block I/O installed or reinstalled is probed.
  EFI_STATUS Start();
  // Removes every child and stops listening.
  void Stop();
  // Binds to Controller as ConnectController would: EFI_UNSUPPORTED for a handle without Block
  // I/O and Disk I/O or for a partition, else the children are made again (none for a disk
  // without a table this driver reads).
  EFI_STATUS Connect(EFI_HANDLE Controller);

  // The children made for Disk, in table order.
  std::vector<PartitionDevice *> Children(EFI_HANDLE Disk) const;
  unsigned long ScanCount() const { return Scans_; }
  // Told of each child just before it goes, while it still carries its protocols, so a
  // file-system layer can take its volume off first.
  void OnChildRemoval(std::function<void(EFI_HANDLE Child)> Hook) { RemovalHooks_.push_back(std::move(Hook)); }

private:
  struct Binding {
    EFI_HANDLE Disk;
    std::vector<std::unique_ptr<PartitionDevice>> Children;
  };
  void RemoveChildren(Binding &Bound);
  Binding &BindingFor(EFI_HANDLE Disk);

  EFI_BOOT_SERVICES *BootServices_;
  BlockIoWatch Watch_;
  std::list<Binding> Bindings_; // a list, so a binding stays put while its children are made
  std::vector<std::function<void(EFI_HANDLE)>> RemovalHooks_;
  unsigned long Scans_ = 0;
};

} // namespace sim
