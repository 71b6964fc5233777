/*
 * Turns a disk's partition table into child block devices and keeps them in step with the disk.
 * The watch passes a handle to Connect, which drops the children of the earlier scan, reads the
 * table again and installs one device per partition found. Each device then serves its reads and
 * writes by shifting the offset and passing them to the parent's Disk I/O, so the parent's
 * protocols must outlive its children.
 */
#include "PartitionDriver.h"

#include <cstring>

namespace sim {

// Both LBAs are inclusive, hence the + 1: a partition from 2048 to 4095 has 2048 blocks.
PartitionDevice::PartitionDevice(EFI_BLOCK_IO_PROTOCOL *ParentBlockIo, EFI_DISK_IO_PROTOCOL *ParentDiskIo,
                                 const FoundPartition &Partition)
    : BlockDevice(ParentBlockIo->Media->BlockSize, Partition.EndingLba - Partition.StartingLba + 1, true),
      ParentBlockIo_(ParentBlockIo), ParentDiskIo_(ParentDiskIo), Partition_(Partition) {
  const EFI_BLOCK_IO_MEDIA *Parent = ParentBlockIo->Media;
  Media.MediaId = Parent->MediaId;
  Media.RemovableMedia = Parent->RemovableMedia;
  Media.ReadOnly = Parent->ReadOnly;
  Media.WriteCaching = Parent->WriteCaching;
  Media.IoAlign = Parent->IoAlign;
}

// Offset counts from the start of the partition: with 512-byte blocks and StartingLba 2048, offset
// 0 becomes disk byte 1048576. The media ID is the parent's current one, not the copy taken at
// construction.
EFI_STATUS PartitionDevice::ReadBytes(UINT64 Offset, UINTN Length, VOID *Buffer) {
  return ParentDiskIo_->ReadDisk(ParentDiskIo_, ParentBlockIo_->Media->MediaId, Base() + Offset, Length, Buffer);
}

EFI_STATUS PartitionDevice::WriteBytes(UINT64 Offset, UINTN Length, const VOID *Buffer) {
  return ParentDiskIo_->WriteDisk(ParentDiskIo_, ParentBlockIo_->Media->MediaId, Base() + Offset, Length,
                                  const_cast<VOID *>(Buffer));
}

EFI_STATUS PartitionDevice::Flush() {
  EFI_STATUS Status = BlockDevice::Flush();
  // The parent is flushed only once the partition's own flush has succeeded; otherwise the first
  // error is returned.
  return Status != EFI_SUCCESS ? Status : ParentBlockIo_->FlushBlocks(ParentBlockIo_);
}

PartitionDriver::~PartitionDriver() { Stop(); }

EFI_STATUS PartitionDriver::Start() { return Watch_.Start(); }

void PartitionDriver::Stop() {
  for (Binding &Bound : Bindings_) {
    RemoveChildren(Bound);
  }
  Bindings_.clear();
  Watch_.Stop();
}

// Finds the disk's binding or adds an empty one, so rescans of one handle share a single binding.
PartitionDriver::Binding &PartitionDriver::BindingFor(EFI_HANDLE Disk) {
  for (Binding &Bound : Bindings_) {
    if (Bound.Disk == Disk) {
      return Bound;
    }
  }
  Bindings_.push_back(Binding{Disk, {}});
  return Bindings_.back();
}

// For each child all hooks run before Uninstall, and the objects are freed only after the whole
// list has been through both.
void PartitionDriver::RemoveChildren(Binding &Bound) {
  for (auto &Child : Bound.Children) {
    for (auto &Hook : RemovalHooks_) {
      Hook(Child->Handle());
    }
    (void)Child->Uninstall();
  }
  Bound.Children.clear();
}

EFI_STATUS PartitionDriver::Connect(EFI_HANDLE Controller) {
  VOID *BlockIo = nullptr;
  VOID *DiskIo = nullptr;
  VOID *Path = nullptr;
  if (BootServices_->HandleProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo) != EFI_SUCCESS ||
      BootServices_->HandleProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo) != EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  auto *Disk = static_cast<EFI_BLOCK_IO_PROTOCOL *>(BlockIo);
  auto *Bytes = static_cast<EFI_DISK_IO_PROTOCOL *>(DiskIo);
  // The children's own Block I/O can come back here through the watch; this test turns them away
  // before they count as a scan or get a binding.
  if (Disk->Media->LogicalPartition) {
    return EFI_UNSUPPORTED; // partitions inside partitions are not looked for
  }
  (void)BootServices_->HandleProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
  Scans_++;
  Binding &Bound = BindingFor(Controller);
  // Done before the table is read, so a disk that has lost its table ends with no children and
  // still returns EFI_SUCCESS.
  RemoveChildren(Bound);
  for (const FoundPartition &Found : ReadPartitionTable(Disk, Bytes)) {
    auto Child = std::make_unique<PartitionDevice>(Disk, Bytes, Found);
    std::vector<UINT8> Node(sizeof(Found.Node));
    std::memcpy(Node.data(), &Found.Node, sizeof(Found.Node));
    const auto *ParentPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
    std::vector<UINT8> ChildPath = AppendPathNode(ParentPath, Node);
    // A child that fails to install is freed at the end of this pass, and the remaining partitions
    // are still tried.
    if (Child->Install(BootServices_, std::move(ChildPath)) == EFI_SUCCESS) {
      Bound.Children.push_back(std::move(Child));
    }
  }
  return EFI_SUCCESS;
}

// The pointers are borrowed: the next Connect for this disk, or Stop, frees what they point to. An
// unknown disk gives an empty list.
std::vector<PartitionDevice *> PartitionDriver::Children(EFI_HANDLE Disk) const {
  std::vector<PartitionDevice *> Found;
  for (const Binding &Bound : Bindings_) {
    if (Bound.Disk == Disk) {
      for (const auto &Child : Bound.Children) {
        Found.push_back(Child.get());
      }
    }
  }
  return Found;
}

} // namespace sim
