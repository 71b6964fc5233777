// What the recovery disk's own code shares: the FAT32 byte layouts and sizes, Disk I/O access,
// GPT checksums and reading, and the steps PrepareRecoveryDisk is made of. Only this folder and its
// tests include it; everyone else has RecoveryDisk.h.
#pragma once

#include "RecoveryDisk.h"
#include "platform/uefi/Base.h"
#include "platform/uefi/BlockIo.h"
#include "platform/uefi/Partition.h"

// The on-disk records of a FAT32 volume that the formatter writes: the boot sector (with its BIOS
// parameter block) and the FSInfo sector.

inline constexpr UINTN FAT32_RECORD_SIZE = 512; // boot sector and FSInfo, whatever the sector size
inline constexpr UINT16 FAT32_RESERVED_SECTORS = 32;
inline constexpr UINT8 FAT32_NUM_FATS = 2;
inline constexpr UINT8 FAT32_MEDIA = 0xF8;
inline constexpr UINT32 FAT32_ROOT_CLUSTER = 2;
inline constexpr UINT16 FAT32_FSINFO_SECTOR = 1;
inline constexpr UINT16 FAT32_BACKUP_BOOT_SECTOR = 6;
inline constexpr UINT32 FAT32_FSINFO_LEAD_SIG = 0x41615252;  // "RRaA"
inline constexpr UINT32 FAT32_FSINFO_STRUC_SIG = 0x61417272; // "rrAa"
inline constexpr UINT32 FAT32_FSINFO_TRAIL_SIG = 0xAA550000;
inline constexpr UINT32 FAT32_ENTRY_SIZE = 4;
// The first three FAT entries: the media byte in entry 0, the end-of-chain mark in entry 1, and
// the root directory as a one-cluster chain in entry 2.
inline constexpr UINT32 FAT32_FIRST_ENTRIES[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF};

#pragma pack(push, 1)
struct FAT32_BOOT_SECTOR {
  UINT8 JumpBoot[3];
  CHAR8 OemName[8];
  UINT16 BytesPerSector;
  UINT8 SectorsPerCluster;
  UINT16 ReservedSectors;
  UINT8 NumFATs;
  UINT16 RootEntryCount;
  UINT16 TotalSectors16;
  UINT8 Media;
  UINT16 FATSz16;
  UINT16 SectorsPerTrack;
  UINT16 NumHeads;
  UINT32 HiddenSectors;
  UINT32 TotalSectors32;
  UINT32 FATSz32;
  UINT16 ExtFlags;
  UINT16 FSVersion;
  UINT32 RootCluster;
  UINT16 FSInfo;
  UINT16 BackupBootSector;
  UINT8 Reserved[12];
  UINT8 DriveNumber;
  UINT8 Reserved1;
  UINT8 BootSignature;
  UINT32 VolumeID;
  CHAR8 VolumeLabel[11];
  CHAR8 FileSystemType[8];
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

struct FAT32_FSINFO {
  UINT32 LeadSig;
  UINT8 Reserved1[480];
  UINT32 StrucSig;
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

// How big the parts of a FAT32 volume are, from the volume's size: the cluster size from
// Fat32SizeTable and the size of one FAT.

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

// Reaching a block device the way every step of the recovery disk does: Block I/O and Disk I/O
// opened by handle for this image, and byte-addressed reads and writes that always carry the media
// id the Block I/O reports, so a medium swapped underneath fails instead of being written.

[[nodiscard]] EFI_STATUS OpenBlockIo(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL **BlockIo);
[[nodiscard]] EFI_STATUS OpenDiskIo(EFI_HANDLE Handle, EFI_DISK_IO_PROTOCOL **DiskIo);

[[nodiscard]] EFI_STATUS ReadDiskBytes(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT64 Offset,
                                       UINTN Size, VOID *Buffer);
[[nodiscard]] EFI_STATUS WriteDiskBytes(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT64 Offset,
                                        UINTN Size, const VOID *Buffer);

// Checksums and the primary-to-backup turn of a GPT header, shared by the code that writes an
// empty table and the code that adds the recovery partition to one.

// PartitionEntryArrayCRC32 over ArraySize bytes of Array.
[[nodiscard]] EFI_STATUS SetGptArrayCrc(EFI_PARTITION_TABLE_HEADER *Header, VOID *Array, UINTN ArraySize);
// HeaderCRC32 over HeaderSize bytes of the header, with the field itself zero while it is summed.
// HeaderSize must not exceed the 92 bytes of the record.
[[nodiscard]] EFI_STATUS SealGptHeader(EFI_PARTITION_TABLE_HEADER *Header);
// The backup copy of a primary header: where it lives, where its array lives, and which header is
// the other one. The checksum is recomputed.
[[nodiscard]] EFI_STATUS TurnIntoBackupHeader(EFI_PARTITION_TABLE_HEADER *Header, EFI_LBA BackupHeaderLba,
                                              EFI_LBA BackupArrayLba);

// Reading an existing GUID partition table before changing it. The MBR, the header and the entry
// array come from the disk and may have been written by anything, so every value that later
// decides how much is allocated, read or written is checked first.

// The protective MBR must be there: signature 0x55, 0xAA and record 0 of type 0xEE, not bootable,
// starting at LBA 1. EFI_INVALID_PARAMETER otherwise.
[[nodiscard]] EFI_STATUS CheckProtectiveMbr(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo);

// Reads the 92-byte primary header at LBA 1 and accepts it only when it names itself LBA 1, its
// backup the disk's last block, carries the "EFI PART" signature and revision 1.0, and describes
// a layout this code can rewrite without touching anything else: a 92-byte header, 128-byte
// entries, the primary array after the header and before the backup array, and a usable range
// between the two arrays. EFI_INVALID_PARAMETER otherwise. The checksums are not checked.
[[nodiscard]] EFI_STATUS ReadGptHeader(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                                       EFI_PARTITION_TABLE_HEADER *Header);

// Bytes and blocks of the entry array the header describes.
UINT64 GptArrayBytes(const EFI_PARTITION_TABLE_HEADER *Header);
UINT64 GptArrayBlocks(const EFI_PARTITION_TABLE_HEADER *Header, UINT32 BlockSize);

// The steps of making the recovery disk. Everything is written byte by byte through Disk I/O; no
// file-system driver is involved until the last re-probe.

// The protective MBR, always 512 bytes at byte 0 whatever the block size.
[[nodiscard]] EFI_STATUS WriteProtectiveMbr(IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo);
// The protective MBR, both GPT headers and both (empty) entry arrays; then a re-probe.
[[nodiscard]] EFI_STATUS WriteEmptyGpt(IN EFI_HANDLE DiskHandle);
// Adds the "os_boot" entry to the disk's GPT and, when PartitionHandle is given, finds the handle
// the partition driver made for it after the re-probe.
[[nodiscard]] EFI_STATUS AddRecoveryPartition(IN EFI_HANDLE DiskHandle, OUT EFI_HANDLE *PartitionHandle OPTIONAL);
// Flushes the device and reinstalls its Block I/O in place, so the partition and file-system
// drivers bind again and see what was just written.
[[nodiscard]] EFI_STATUS RefreshBlockDevice(IN EFI_HANDLE Handle, IN EFI_BLOCK_IO_PROTOCOL *BlockIo);
// Formats a logical partition as an empty FAT32 volume and re-probes it.
[[nodiscard]] EFI_STATUS FormatFat32Partition(IN EFI_HANDLE PartitionHandle);
// Boot sector (sectors 0 and 6), FSInfo (sector 1), then the tables.
[[nodiscard]] EFI_STATUS WriteFat32BootRecords(IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo);
// Both FAT copies described by BootSector, and the empty root directory's cluster.
[[nodiscard]] EFI_STATUS WriteFat32Tables(IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo,
                                          IN const FAT32_BOOT_SECTOR *BootSector);
