/*
 * Decides whether a block device holds a FAT32 volume that can be mounted as an empty one, and
 * reports the geometry it read. ProbeFat32 reads the first 512 bytes and runs three checks in
 * order: boot sector, layout, contents. Each check returns an empty string to pass or a refusal
 * text, and a later check runs only after the earlier ones passed, since it computes with values
 * they have already bounded. The first check fills the parameters the other two share.
 */
#include "Fat32Probe.h"

#include <cstring>
#include <vector>

namespace sim {

namespace {

// The smallest cluster count a FAT32 volume has; below it the volume is FAT12 or FAT16.
constexpr UINT32 MinFat32Clusters = 65525;
// Compared after masking an entry to 28 bits: 0x0FFFFFF8 through 0x0FFFFFFF all mark the last
// cluster of a chain.
constexpr UINT32 EndOfChain = 0x0FFFFFF8;

// Copying with memcpy allows odd offsets, such as the volume ID at 67. Offset plus sizeof(T) must
// lie within Bytes, and the host must be little-endian like the disk format.
template <typename T> T Field(const std::vector<UINT8> &Bytes, size_t Offset) {
  T Value{};
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero needs its own test because it would pass the mask.
bool IsPowerOfTwo(UINT32 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

struct BootParameters {
  UINT32 BytesPerSector, SectorsPerCluster, Reserved, NumFats, FatSize, TotalSectors, RootCluster, FsInfo;
  UINT8 Media;
  UINT32 VolumeId;
};

BootParameters Parse(const std::vector<UINT8> &Sector) {
  return BootParameters{Field<UINT16>(Sector, 11),
                        Sector[13],
                        Field<UINT16>(Sector, 14),
                        Sector[16],
                        Field<UINT32>(Sector, 36),
                        Field<UINT32>(Sector, 32),
                        Field<UINT32>(Sector, 44),
                        Field<UINT16>(Sector, 48),
                        Sector[21],
                        Field<UINT32>(Sector, 67)};
}

// The boot sector alone: a FAT32 parameter block that fits the device.
std::string CheckBootSector(const std::vector<UINT8> &Sector, const EFI_BLOCK_IO_MEDIA &Media, BootParameters &P) {
  if (Sector[510] != 0x55 || Sector[511] != 0xAA) {
    return "no boot-sector signature";
  }
  if (!(Sector[0] == 0xEB && Sector[2] == 0x90) && Sector[0] != 0xE9) {
    return "no jump instruction";
  }
  // P is filled from here on, so a later refusal still leaves the parsed numbers with the caller.
  P = Parse(Sector);
  if (P.BytesPerSector != Media.BlockSize || P.BytesPerSector < 512 || P.BytesPerSector > 4096 ||
      !IsPowerOfTwo(P.BytesPerSector)) {
    return "sector size does not match the device";
  }
  // A zero cluster size must stop here, because CheckLayout divides by it.
  if (!IsPowerOfTwo(P.SectorsPerCluster) || P.Reserved == 0 || P.NumFats == 0 || P.FatSize == 0) {
    return "invalid cluster size, reserved area or FAT count";
  }
  // FAT32 keeps the root entry count, the 16-bit sector total and the 16-bit FAT size at zero and
  // uses 32-bit fields instead.
  if (Field<UINT16>(Sector, 17) != 0 || Field<UINT16>(Sector, 19) != 0 || Field<UINT16>(Sector, 22) != 0) {
    return "FAT12/16 fields set";
  }
  // LastBlock is an index, so the device has LastBlock + 1 blocks. The units agree because the
  // sector size was matched to the block size above.
  if (P.TotalSectors == 0 || P.TotalSectors > Media.LastBlock + 1) {
    return "volume larger than the device";
  }
  return {};
}

// The layout the parameters describe: enough clusters for FAT32, a FAT entry for every cluster.
std::string CheckLayout(const BootParameters &P, UINT32 &Clusters) {
  // Widened to 64 bits because the FAT count times the FAT size can exceed 32 bits.
  const UINT64 Overhead = P.Reserved + static_cast<UINT64>(P.NumFats) * P.FatSize;
  if (Overhead >= P.TotalSectors) {
    return "no data area";
  }
  Clusters = static_cast<UINT32>((P.TotalSectors - Overhead) / P.SectorsPerCluster);
  if (Clusters < MinFat32Clusters) {
    return "too few clusters for FAT32";
  }
  // Entries take 4 bytes and the first two belong to no cluster. With 512-byte sectors, 65525
  // clusters need 65527 entries, so 512 FAT sectors (65536 entries) suffice and 511 (65408) do
  // not.
  if (static_cast<UINT64>(P.FatSize) * P.BytesPerSector / 4 < static_cast<UINT64>(Clusters) + 2) {
    return "FAT smaller than the cluster count";
  }
  // Cluster numbers start at 2, so 65525 clusters run from 2 to 65526.
  if (P.RootCluster < 2 || P.RootCluster > Clusters + 1 || P.FsInfo == 0 || P.FsInfo >= P.Reserved) {
    return "root cluster or FSInfo sector out of range";
  }
  return {};
}

struct Volume {
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  EFI_DISK_IO_PROTOCOL *DiskIo;
  bool Read(UINT64 Offset, std::vector<UINT8> &Bytes) const {
    return DiskIo->ReadDisk(DiskIo, BlockIo->Media->MediaId, Offset, Bytes.size(), Bytes.data()) == EFI_SUCCESS;
  }
};

// FSInfo signatures, the FAT's media entry and root chain, and an empty root directory.
std::string CheckContents(const Volume &Disk, const BootParameters &P) {
  std::vector<UINT8> FsInfo(512);
  if (!Disk.Read(static_cast<UINT64>(P.FsInfo) * P.BytesPerSector, FsInfo) || Field<UINT32>(FsInfo, 0) != 0x41615252 ||
      Field<UINT32>(FsInfo, 484) != 0x61417272 || Field<UINT32>(FsInfo, 508) != 0xAA550000) {
    return "no FSInfo sector";
  }
  const UINT64 FatStart = static_cast<UINT64>(P.Reserved) * P.BytesPerSector;
  std::vector<UINT8> Entry(4);
  if (!Disk.Read(FatStart, Entry) || Entry[0] != P.Media) {
    return "FAT does not start with the media byte";
  }
  // The top four bits of an entry are reserved and are masked off. A free entry or a link to
  // another cluster falls below EndOfChain and is refused.
  if (!Disk.Read(FatStart + static_cast<UINT64>(P.RootCluster) * 4, Entry) ||
      (Field<UINT32>(Entry, 0) & 0x0FFFFFFF) < EndOfChain) {
    return "root directory is not a one-cluster chain";
  }
  const UINT64 DataStart = FatStart + static_cast<UINT64>(P.NumFats) * P.FatSize * P.BytesPerSector;
  const UINT64 ClusterBytes = static_cast<UINT64>(P.SectorsPerCluster) * P.BytesPerSector;
  std::vector<UINT8> Root(static_cast<size_t>(ClusterBytes));
  // Cluster 2 sits at DataStart itself. The subtraction cannot wrap because CheckLayout refused
  // root clusters below 2.
  if (!Disk.Read(DataStart + (P.RootCluster - 2) * ClusterBytes, Root)) {
    return "root directory unreadable";
  }
  // A zero first byte ends a FAT directory, so nothing follows it. Even a lone volume label counts
  // as an entry.
  if (Root[0] != 0) {
    return "root directory holds entries";
  }
  return {};
}

} // namespace

Fat32Probe ProbeFat32(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  Fat32Probe Result;
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  std::vector<UINT8> Sector(512);
  const Volume Disk{BlockIo, DiskIo};
  if (!Media.MediaPresent || Media.BlockSize < 512 || !Disk.Read(0, Sector)) {
    Result.Refusal = "no readable boot sector";
    return Result;
  }
  // Zeroed so that a refusal before Parse reports zero geometry.
  BootParameters P{};
  Result.Refusal = CheckBootSector(Sector, Media, P);
  UINT32 Clusters = 0;
  if (Result.Refusal.empty()) {
    Result.Refusal = CheckLayout(P, Clusters);
  }
  if (Result.Refusal.empty()) {
    Result.Refusal = CheckContents(Disk, P);
  }
  Result.Mountable = Result.Refusal.empty();
  Result.BytesPerSector = P.BytesPerSector;
  Result.SectorsPerCluster = P.SectorsPerCluster;
  Result.Clusters = Clusters;
  Result.VolumeId = P.VolumeId;
  return Result;
}

} // namespace sim
