// The file-system layer of the simulated platform, standing where the firmware's FAT driver
// stands: whenever Block I/O is installed or reinstalled on a device it probes the device, and
// when the device holds a valid, empty FAT32 volume it mounts a MemoryVolume there (the Simple
// File System protocol on the device's own handle). Files then live in memory; the bytes on the
// device are not kept in step. A later probe of the same device keeps the mounted volume and its
// files as long as nothing was written to the device since the mount, as a re-probe of an
// unchanged volume finds the same files in firmware; after a write (a format, say) it mounts a
// fresh empty volume. A device that no longer holds a mountable volume loses the one it had.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/uefi/BlockIo.h"
#include "BlockIoWatch.h"
#include "MemoryVolume.h"

namespace sim {

class FatVolumeLayer {
public:
  explicit FatVolumeLayer(EFI_BOOT_SERVICES *BootServices)
      : BootServices_(BootServices), Watch_(BootServices, [this](EFI_HANDLE Device) { (void)Probe(Device); }) {}
  ~FatVolumeLayer();
  FatVolumeLayer(const FatVolumeLayer &) = delete;
  FatVolumeLayer &operator=(const FatVolumeLayer &) = delete;

  EFI_STATUS Start(); // from now on every Block I/O installed or reinstalled is probed
  void Stop();        // takes every volume off and stops listening
  EFI_STATUS Probe(EFI_HANDLE Device);
  void Unmount(EFI_HANDLE Device);

  MemoryVolume *VolumeOn(EFI_HANDLE Device) const; // null when nothing is mounted there
  unsigned long MountCount() const { return Mounts_; }
  // Why the last probe of Device mounted nothing; empty when it mounted.
  std::string Refusal(EFI_HANDLE Device) const;

private:
  EFI_BOOT_SERVICES *BootServices_;
  BlockIoWatch Watch_;
  std::map<EFI_HANDLE, std::unique_ptr<MemoryVolume>> Volumes_;
  std::map<EFI_HANDLE, std::string> Refusals_;
  std::map<EFI_HANDLE, unsigned long> WritesAtMount_;
  unsigned long Mounts_ = 0;
};

} // namespace sim
