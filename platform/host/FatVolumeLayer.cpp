/*
 * Keeps at most one in-memory volume per device handle and decides on each probe whether to keep,
 * replace or remove it. Probe is reached from the Block I/O watch or called directly; it compares
 * the device's write count with the one saved at mount time and consults ProbeFat32 only when the
 * volume cannot be kept. Volumes_ and WritesAtMount_ gain and lose entries together, while
 * Refusals_ outlives an unmount.
 */
#include "FatVolumeLayer.h"

#include "BlockDevice.h"
#include "Fat32Probe.h"

namespace sim {

FatVolumeLayer::~FatVolumeLayer() { Stop(); }

EFI_STATUS FatVolumeLayer::Start() { return Watch_.Start(); }

void FatVolumeLayer::Stop() {
  // Unmount erases the entry it is given, so the loop takes the first one afresh each time.
  while (!Volumes_.empty()) {
    Unmount(Volumes_.begin()->first);
  }
  Watch_.Stop();
}

EFI_STATUS FatVolumeLayer::Probe(EFI_HANDLE Device) {
  VOID *BlockIo = nullptr;
  VOID *DiskIo = nullptr;
  if (BootServices_->HandleProtocol(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo) != EFI_SUCCESS ||
      BootServices_->HandleProtocol(Device, &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo) != EFI_SUCCESS) {
    Unmount(Device);
    Refusals_[Device] = "no Block I/O and Disk I/O";
    return EFI_UNSUPPORTED;
  }
  const BlockDevice *Medium = BlockDevice::FromBlockIo(static_cast<EFI_BLOCK_IO_PROTOCOL *>(BlockIo));
  auto Mounted = WritesAtMount_.find(Device);
  if (VolumeOn(Device) != nullptr && Medium != nullptr && Mounted != WritesAtMount_.end() &&
      Mounted->second == Medium->WriteCount()) {
    return EFI_SUCCESS; // unchanged since the mount: the same volume, files and all
  }
  // The old volume goes before the device is examined, so a refusal below leaves nothing mounted.
  Unmount(Device);
  Fat32Probe Found =
      ProbeFat32(static_cast<EFI_BLOCK_IO_PROTOCOL *>(BlockIo), static_cast<EFI_DISK_IO_PROTOCOL *>(DiskIo));
  Refusals_[Device] = Found.Refusal;
  if (!Found.Mountable) {
    return EFI_UNSUPPORTED;
  }
  auto Volume = std::make_unique<MemoryVolume>();
  Volume->SetCapacity(static_cast<UINT64>(Found.Clusters) * Found.SectorsPerCluster * Found.BytesPerSector);
  // A copy, so that Install cannot alter Device, which is the map key below.
  EFI_HANDLE Handle = Device;
  EFI_STATUS Status = Volume->Install(BootServices_, &Handle, nullptr);
  if (Status != EFI_SUCCESS) {
    Refusals_[Device] = "Simple File System could not be installed";
    return Status;
  }
  Volumes_[Device] = std::move(Volume);
  // Without a BlockDevice there is no write count to compare; the keep test above then fails and
  // each probe mounts afresh.
  WritesAtMount_[Device] = Medium != nullptr ? Medium->WriteCount() : ~0ul;
  Mounts_++;
  return EFI_SUCCESS;
}

void FatVolumeLayer::Unmount(EFI_HANDLE Device) {
  auto Found = Volumes_.find(Device);
  if (Found == Volumes_.end()) {
    return;
  }
  (void)Found->second->Uninstall(BootServices_);
  Volumes_.erase(Found);
  WritesAtMount_.erase(Device);
}

MemoryVolume *FatVolumeLayer::VolumeOn(EFI_HANDLE Device) const {
  auto Found = Volumes_.find(Device);
  return Found == Volumes_.end() ? nullptr : Found->second.get();
}

std::string FatVolumeLayer::Refusal(EFI_HANDLE Device) const {
  auto Found = Refusals_.find(Device);
  return Found == Refusals_.end() ? std::string("never probed") : Found->second;
}

} // namespace sim
