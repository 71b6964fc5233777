/*
 * Sizes a FAT32 volume in sectors: a table lookup picks the cluster size, and the FAT size is then
 * found by checking its entries against the data clusters left beside it.
 */
#include "RecoveryDiskInternal.h"

namespace {

// The FAT's first two entries are not clusters; cluster numbers start at 2.
constexpr UINT64 FAT32_RESERVED_ENTRIES = 2;
constexpr UINT32 FAT_ENTRIES_PER_512_SECTOR = 512 / FAT32_ENTRY_SIZE;

} // namespace

UINT8 Fat32SectorsPerCluster(UINT32 TotalSectors32) {
  for (const FAT32_SIZE_ROW &Row : Fat32SizeTable) {
    if (Row.TotalSectorsUpTo >= TotalSectors32) {
      return Row.SectorsPerCluster;
    }
  }
  return Fat32SizeTable[ArrayCount(Fat32SizeTable) - 1].SectorsPerCluster;
}

UINT32 Fat32DataClusters(UINT32 TotalSectors32, UINT32 FatSectors, UINT8 SectorsPerCluster) {
  const UINT64 Overhead = FAT32_RESERVED_SECTORS + static_cast<UINT64>(FAT32_NUM_FATS) * FatSectors;
  // Without this test the unsigned subtraction below would wrap to a huge cluster count.
  if (Overhead >= TotalSectors32) {
    return 0;
  }
  return static_cast<UINT32>((TotalSectors32 - Overhead) / SectorsPerCluster);
}

UINT32 Fat32FatSectors(UINT32 TotalSectors32, UINT8 SectorsPerCluster, UINT32 BytesPerSector) {
  UINT32 FatSectors = TotalSectors32 / (FAT_ENTRIES_PER_512_SECTOR * SectorsPerCluster + 1);
  const UINT32 EntriesPerSector = BytesPerSector / FAT32_ENTRY_SIZE;
  // The data area shrinks as the FAT grows, so the need is recounted each pass. With 534000
  // sectors, 8 per cluster and 512-byte sectors, 520 holds 66560 entries but 66618 are needed; 521
  // holds 66688 and ends the loop.
  while (static_cast<UINT64>(FatSectors) * EntriesPerSector <
         Fat32DataClusters(TotalSectors32, FatSectors, SectorsPerCluster) + FAT32_RESERVED_ENTRIES) {
    FatSectors++;
  }
  return FatSectors;
}
