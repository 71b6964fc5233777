// How big the parts of a FAT32 volume are, from the volume's size: the cluster size from
// Fat32SizeTable and the size of one FAT.
#pragma once

#include "platform/uefi/Base.h"

struct FAT32_SIZE_ROW {
  UINT32 TotalSectorsUpTo; // inclusive
  UINT8 SectorsPerCluster; // 0: the volume is too small for FAT32
};

// Cluster sizes by volume size, as FAT32 volumes are conventionally laid out.
inline constexpr FAT32_SIZE_ROW Fat32SizeTable[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
};

// The cluster size of the first row whose threshold is at or above TotalSectors32; 0 when the
// volume is too small for FAT32.
UINT8 Fat32SectorsPerCluster(UINT32 TotalSectors32);

// Sectors of one FAT: TotalSectors32 / (128 x SectorsPerCluster + 1), the whole volume counted.
// For some sizes that rounded-down figure leaves the last clusters of the data area without a FAT
// entry; a FAT driver would then allocate clusters it cannot chain, so the size is grown by whole
// sectors until every cluster has its entry. SectorsPerCluster must not be 0.
UINT32 Fat32FatSectors(UINT32 TotalSectors32, UINT8 SectorsPerCluster, UINT32 BytesPerSector);

// Clusters of the data area, the root directory's included.
UINT32 Fat32DataClusters(UINT32 TotalSectors32, UINT32 FatSectors, UINT8 SectorsPerCluster);
