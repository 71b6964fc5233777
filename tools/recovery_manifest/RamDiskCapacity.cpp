#include "RamDiskCapacity.h"

namespace RecoveryManifest {

namespace {

// The disk and its GPT: 128 entries of 128 bytes at each end, one spare block after the primary
// array and before the backup array. The RAM-disk service decides the block size; the driver
// formats disks of 512-byte and of 4096-byte blocks.
constexpr uint64_t DiskBytes = 1ull << 30;
constexpr uint64_t BlockSizes[] = {512, 4096};
constexpr uint64_t GptArrayBytes = 128 * 128;

// The FAT32 layout the driver writes on the partition: 32 reserved sectors, two FATs, the
// conventional cluster size for the partition's sector count, the root directory in one cluster.
constexpr uint64_t ReservedSectors = 32;
constexpr uint64_t FatCount = 2;
constexpr uint64_t FatEntryBytes = 4;
constexpr uint64_t ReservedFatEntries = 2;
constexpr uint64_t RootDirectoryClusters = 1;
struct ClusterSizeRow {
  uint64_t SectorsUpTo;
  uint64_t SectorsPerCluster;
};
constexpr ClusterSizeRow ClusterSizes[] = {
    {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
};

constexpr uint64_t CeilingDivide(uint64_t Value, uint64_t By) { return (Value + By - 1) / By; }

constexpr RamDiskVolume VolumeFor(uint64_t BlockBytes) {
  const uint64_t ArrayBlocks = CeilingDivide(GptArrayBytes, BlockBytes);
  const uint64_t LastBlock = DiskBytes / BlockBytes - 1;
  const uint64_t Sectors = (LastBlock - ArrayBlocks - 1) - (ArrayBlocks + 3) + 1;
  uint64_t PerCluster = 0;
  for (const ClusterSizeRow &Row : ClusterSizes) {
    if (PerCluster == 0 && Sectors <= Row.SectorsUpTo) {
      PerCluster = Row.SectorsPerCluster;
    }
  }
  auto DataClusters = [&](uint64_t FatSectors) {
    return (Sectors - ReservedSectors - FatCount * FatSectors) / PerCluster;
  };
  // The conventional estimate, grown until every data cluster has its FAT entry.
  uint64_t FatSectors = Sectors / (512 / FatEntryBytes * PerCluster + 1);
  while (FatSectors * (BlockBytes / FatEntryBytes) < DataClusters(FatSectors) + ReservedFatEntries) {
    FatSectors++;
  }
  return {PerCluster * BlockBytes, DataClusters(FatSectors) - RootDirectoryClusters};
}

// The driver's own disk tests find these free counts on the volumes it formats.
static_assert(VolumeFor(512).FreeClusters == 261619 && VolumeFor(512).ClusterBytes == 4096);
static_assert(VolumeFor(4096).FreeClusters == 258035 && VolumeFor(4096).ClusterBytes == 4096);

// Directory entries: 32 bytes; a long name takes one more entry per 13 characters.
constexpr uint64_t DirectoryEntryBytes = 32;
constexpr uint64_t LongNameCharactersPerEntry = 13;

} // namespace

// The smaller of the volumes: a folder must fit whichever block size the platform's disk has.
RamDiskVolume RecoveryRamDiskVolume() {
  RamDiskVolume Smallest = VolumeFor(BlockSizes[0]);
  for (uint64_t BlockBytes : BlockSizes) {
    RamDiskVolume Volume = VolumeFor(BlockBytes);
    if (Volume.FreeClusters * Volume.ClusterBytes < Smallest.FreeClusters * Smallest.ClusterBytes) {
      Smallest = Volume;
    }
  }
  return Smallest;
}

uint64_t FileClusters(uint64_t Size, const RamDiskVolume &Volume) { return CeilingDivide(Size, Volume.ClusterBytes); }

uint64_t DirectoryClusters(const std::set<std::string> &EntryNames, bool Root, const RamDiskVolume &Volume) {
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
