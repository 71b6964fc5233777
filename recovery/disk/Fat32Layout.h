// The on-disk records of a FAT32 volume that the formatter writes: the boot sector (with its BIOS
// parameter block) and the FSInfo sector.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINTN FAT32_RECORD_SIZE = 512; // boot sector and FSInfo, whatever the sector size
// The first FAT starts right after this area, which must stay large enough to hold the FSInfo
// sector and the backup boot sector at 6.
inline constexpr UINT16 FAT32_RESERVED_SECTORS = 32;
inline constexpr UINT8 FAT32_NUM_FATS = 2;
inline constexpr UINT8 FAT32_MEDIA = 0xF8;
// The data area begins with cluster 2, so ClearRootDirectory subtracts this value to turn a
// cluster number into an offset. Moving the root also means changing FAT32_FIRST_ENTRIES, which
// ends its chain in entry 2.
inline constexpr UINT32 FAT32_ROOT_CLUSTER = 2;
inline constexpr UINT16 FAT32_FSINFO_SECTOR = 1;
inline constexpr UINT16 FAT32_BACKUP_BOOT_SECTOR = 6;
inline constexpr UINT32 FAT32_FSINFO_LEAD_SIG = 0x41615252;  // "RRaA"
inline constexpr UINT32 FAT32_FSINFO_STRUC_SIG = 0x61417272; // "rrAa"
// Stored low byte first at offset 508, this puts 0x55 and 0xAA at offsets 510 and 511, where the
// boot sector has its signature too.
inline constexpr UINT32 FAT32_FSINFO_TRAIL_SIG = 0xAA550000;
inline constexpr UINT32 FAT32_ENTRY_SIZE = 4;
// The first three FAT entries: the media byte in entry 0, the end-of-chain mark in entry 1, and
// the root directory as a one-cluster chain in entry 2.
inline constexpr UINT32 FAT32_FIRST_ENTRIES[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF};

#pragma pack(push, 1)
// Packing is essential: BytesPerSector sits at odd offset 11, and natural alignment would push it
// and the fields behind it out of place. Multi-byte fields are little-endian on disk.
struct FAT32_BOOT_SECTOR {
  UINT8 JumpBoot[3];
  CHAR8 OemName[8];
  UINT16 BytesPerSector;
  UINT8 SectorsPerCluster;
  UINT16 ReservedSectors;
  UINT8 NumFATs;
  // Zero on FAT32, whose root directory is a cluster chain starting at RootCluster instead of a
  // fixed area.
  UINT16 RootEntryCount;
  UINT16 TotalSectors16;
  UINT8 Media;
  // Zero on FAT32; drivers then take the FAT size from FATSz32.
  UINT16 FATSz16;
  UINT16 SectorsPerTrack;
  UINT16 NumHeads;
  UINT32 HiddenSectors;
  UINT32 TotalSectors32;
  // Sectors of one FAT, not of all copies; the data area starts at ReservedSectors + NumFATs *
  // FATSz32.
  UINT32 FATSz32;
  UINT16 ExtFlags;
  UINT16 FSVersion;
  UINT32 RootCluster;
  UINT16 FSInfo;
  UINT16 BackupBootSector;
  UINT8 Reserved[12];
  UINT8 DriveNumber;
  UINT8 Reserved1;
  // The value 0x29 tells readers that VolumeID, VolumeLabel and FileSystemType are present.
  UINT8 BootSignature;
  UINT32 VolumeID;
  CHAR8 VolumeLabel[11];
  CHAR8 FileSystemType[8];
  // Fills offsets 90 to 509, so that Signature takes the last two bytes of the record.
  UINT8 BootCode[420];
  UINT8 Signature[2];
};
static_assert(sizeof(FAT32_BOOT_SECTOR) == FAT32_RECORD_SIZE);
static_assert(offsetof(FAT32_BOOT_SECTOR, OemName) == 3);
static_assert(offsetof(FAT32_BOOT_SECTOR, BytesPerSector) == 11);
static_assert(offsetof(FAT32_BOOT_SECTOR, SectorsPerCluster) == 13);
static_assert(offsetof(FAT32_BOOT_SECTOR, ReservedSectors) == 14);
static_assert(offsetof(FAT32_BOOT_SECTOR, NumFATs) == 16);
static_assert(offsetof(FAT32_BOOT_SECTOR, RootEntryCount) == 17);
static_assert(offsetof(FAT32_BOOT_SECTOR, TotalSectors16) == 19);
static_assert(offsetof(FAT32_BOOT_SECTOR, Media) == 21);
static_assert(offsetof(FAT32_BOOT_SECTOR, FATSz16) == 22);
static_assert(offsetof(FAT32_BOOT_SECTOR, SectorsPerTrack) == 24);
static_assert(offsetof(FAT32_BOOT_SECTOR, NumHeads) == 26);
static_assert(offsetof(FAT32_BOOT_SECTOR, HiddenSectors) == 28);
static_assert(offsetof(FAT32_BOOT_SECTOR, TotalSectors32) == 32);
static_assert(offsetof(FAT32_BOOT_SECTOR, FATSz32) == 36);
static_assert(offsetof(FAT32_BOOT_SECTOR, ExtFlags) == 40);
static_assert(offsetof(FAT32_BOOT_SECTOR, FSVersion) == 42);
static_assert(offsetof(FAT32_BOOT_SECTOR, RootCluster) == 44);
static_assert(offsetof(FAT32_BOOT_SECTOR, FSInfo) == 48);
static_assert(offsetof(FAT32_BOOT_SECTOR, BackupBootSector) == 50);
static_assert(offsetof(FAT32_BOOT_SECTOR, Reserved) == 52);
static_assert(offsetof(FAT32_BOOT_SECTOR, DriveNumber) == 64);
static_assert(offsetof(FAT32_BOOT_SECTOR, Reserved1) == 65);
static_assert(offsetof(FAT32_BOOT_SECTOR, BootSignature) == 66);
static_assert(offsetof(FAT32_BOOT_SECTOR, VolumeID) == 67);
static_assert(offsetof(FAT32_BOOT_SECTOR, VolumeLabel) == 71);
static_assert(offsetof(FAT32_BOOT_SECTOR, FileSystemType) == 82);
static_assert(offsetof(FAT32_BOOT_SECTOR, BootCode) == 90);
static_assert(offsetof(FAT32_BOOT_SECTOR, Signature) == 510);

// Free-space hints for a FAT driver; the FAT itself remains the authority on which clusters are in
// use.
struct FAT32_FSINFO {
  UINT32 LeadSig;
  UINT8 Reserved1[480];
  UINT32 StrucSig;
  // 0xFFFFFFFF means the count is unknown and has to be computed from the FAT.
  UINT32 Free_Count;
  UINT32 Nxt_Free;
  UINT8 Reserved2[12];
  UINT32 TrailSig;
};
static_assert(sizeof(FAT32_FSINFO) == FAT32_RECORD_SIZE);
static_assert(offsetof(FAT32_FSINFO, Reserved1) == 4);
static_assert(offsetof(FAT32_FSINFO, StrucSig) == 484);
static_assert(offsetof(FAT32_FSINFO, Free_Count) == 488);
static_assert(offsetof(FAT32_FSINFO, Nxt_Free) == 492);
static_assert(offsetof(FAT32_FSINFO, Reserved2) == 496);
static_assert(offsetof(FAT32_FSINFO, TrailSig) == 508);
#pragma pack(pop)
