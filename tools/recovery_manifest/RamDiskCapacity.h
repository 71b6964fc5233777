// What the recovery driver's RAM disk holds: the FAT32 volume it formats on its 1 GiB disk, in
// clusters, and the clusters a folder's files and folders take there. `create` refuses a folder
// that would not fit, since the driver would only find out while staging it on the machine being
// recovered.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace RecoveryManifest {

// FAT32 keeps a file's size in 32 bits.
inline constexpr uint64_t FatFileSizeMaximum = 0xFFFFFFFFull;

struct RamDiskVolume {
  uint64_t ClusterBytes;
  uint64_t FreeClusters; // after formatting: every data cluster but the root directory's
};

// The volume the driver formats on the GPT's usable range of its 1 GiB disk: the smaller of those
// it makes on disks of 512-byte and of 4096-byte blocks (1056911360 bytes, in 4 KiB clusters).
RamDiskVolume RecoveryRamDiskVolume();

// Clusters a file of Size bytes takes.
uint64_t FileClusters(uint64_t Size, const RamDiskVolume &Volume);
// Clusters a folder's directory takes, counting each entry with its long-name entries and the
// "." and ".." entries; at least one. The root's first cluster is already taken, so for the root
// the caller counts what lies beyond it.
uint64_t DirectoryClusters(const std::set<std::string> &EntryNames, bool Root, const RamDiskVolume &Volume);

} // namespace RecoveryManifest
