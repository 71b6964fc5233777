#include "RamDiskCapacity.h"

namespace RecoveryManifest {

namespace {

// The disk and its GPT: 128 entries of 128 bytes at each end, one spare block after the primary
// array and before the backup array.
constexpr uint64_t DiskBytes = 1ull << 30;
constexpr uint64_t BlockBytes = 512;
constexpr uint64_t GptArrayBlocks = 128 * 128 / BlockBytes;
constexpr uint64_t LastBlock = DiskBytes / BlockBytes - 1;
constexpr uint64_t FirstUsableBlock = GptArrayBlocks + 3;
constexpr uint64_t LastUsableBlock = LastBlock - GptArrayBlocks - 1;
constexpr uint64_t PartitionSectors = LastUsableBlock - FirstUsableBlock + 1;

// The FAT32 layout the driver writes on that partition.
constexpr uint64_t ReservedSectors = 32;
constexpr uint64_t FatCount = 2;
constexpr uint64_t SectorsPerCluster = 8; // volumes up to 8 GiB
constexpr uint64_t FatEntryBytes = 4;
constexpr uint64_t ReservedFatEntries = 2;

constexpr uint64_t DataClusters(uint64_t FatSectors) {
  return (PartitionSectors - ReservedSectors - FatCount * FatSectors) / SectorsPerCluster;
}
// The conventional estimate, grown until every data cluster has its FAT entry.
constexpr uint64_t FatSectors() {
  uint64_t Sectors = PartitionSectors / (BlockBytes / FatEntryBytes * SectorsPerCluster + 1);
  while (Sectors * (BlockBytes / FatEntryBytes) < DataClusters(Sectors) + ReservedFatEntries) {
    Sectors++;
  }
  return Sectors;
}
constexpr uint64_t RootDirectoryClusters = 1;

// Directory entries: 32 bytes; a long name takes one more entry per 13 characters.
constexpr uint64_t DirectoryEntryBytes = 32;
constexpr uint64_t LongNameCharactersPerEntry = 13;

uint64_t CeilingDivide(uint64_t Value, uint64_t By) { return (Value + By - 1) / By; }

} // namespace

RamDiskVolume RecoveryRamDiskVolume() {
  return {SectorsPerCluster * BlockBytes, DataClusters(FatSectors()) - RootDirectoryClusters};
}

uint64_t FileClusters(uint64_t Size, const RamDiskVolume &Volume) { return CeilingDivide(Size, Volume.ClusterBytes); }

uint64_t DirectoryClusters(const std::vector<std::string> &EntryNames, bool Root, const RamDiskVolume &Volume) {
  // "." and ".." in a folder; the volume label in the root.
  uint64_t Entries = Root ? 1 : 2;
  for (const std::string &Name : EntryNames) {
    // Counted as a long name always: a short 8.3 name in upper case would need none, so this errs
    // on the side of room.
    Entries += 1 + CeilingDivide(Name.size(), LongNameCharactersPerEntry);
  }
  uint64_t Clusters = CeilingDivide(Entries * DirectoryEntryBytes, Volume.ClusterBytes);
  if (Root) {
    return Clusters > RootDirectoryClusters ? Clusters - RootDirectoryClusters : 0;
  }
  return Clusters == 0 ? 1 : Clusters;
}

} // namespace RecoveryManifest
