// The partition-table records of a disk: the legacy MBR with its four partition records, and the
// GUID partition table's header and entries. All are byte layouts read from and written to disk,
// so they are packed and their integers are little-endian.
#pragma once

#include "Base.h"

// Describes how a GPT disk is laid out: block 0 holds an MBR whose protective record keeps older
// tools off the disk, block 1 holds the primary header, and that header locates the entry array. A
// backup header and array sit at the end of the disk. The checksums chain the records together, so
// after an entry changes, the array's CRC must be updated first and the header's CRC last, in both
// copies.
inline constexpr EFI_GUID EFI_PART_TYPE_EFI_SYSTEM_PART_GUID = {
    0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};

inline constexpr UINT16 MBR_SIGNATURE = 0xAA55;   // bytes 0x55, 0xAA at offset 510
inline constexpr UINT8 PMBR_GPT_PARTITION = 0xEE; // OS type of the protective record
inline constexpr UINTN MBR_SIZE = 512;
inline constexpr UINTN MAX_MBR_PARTITIONS = 4;

// Stored little-endian, the lowest byte 0x45 ('E') comes first on disk, so the text reads in
// order.
inline constexpr UINT64 EFI_PTAB_HEADER_ID = 0x5452415020494645ULL; // "EFI PART"
inline constexpr UINT32 EFI_GPT_REVISION = 0x00010000;
inline constexpr UINT32 EFI_GPT_HEADER_SIZE = 92;
inline constexpr UINTN EFI_PARTITION_ENTRY_SIZE = 128;
inline constexpr UINTN EFI_PARTITION_NAME_LENGTH = 36; // CHAR16 units, the NUL included

#pragma pack(push, 1)
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  // Byte arrays rather than integers: the value is built from the lowest byte up, so 00 08 00 00
  // means block 2048. A protective record whose disk size does not fit in 32 bits holds 0xFFFFFFFF
  // in SizeInLBA.
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);
static_assert(offsetof(MBR_PARTITION_RECORD, OSIndicator) == 4);
static_assert(offsetof(MBR_PARTITION_RECORD, StartingLBA) == 8);
static_assert(offsetof(MBR_PARTITION_RECORD, SizeInLBA) == 12);

struct MASTER_BOOT_RECORD {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  // Four 16-byte records from offset 446 end at 510, exactly where the signature starts.
  MBR_PARTITION_RECORD Partition[MAX_MBR_PARTITIONS];
  UINT8 Signature[2];
};
static_assert(sizeof(MASTER_BOOT_RECORD) == MBR_SIZE);
static_assert(offsetof(MASTER_BOOT_RECORD, UniqueMbrSignature) == 440);
static_assert(offsetof(MASTER_BOOT_RECORD, Unknown) == 444);
static_assert(offsetof(MASTER_BOOT_RECORD, Partition) == 446);
static_assert(offsetof(MASTER_BOOT_RECORD, Signature) == 510);

// Without packing, the 8-byte members would round the size from 92 up to 96 and the header
// checksum would cover the wrong length.
struct EFI_PARTITION_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  // Computed over HeaderSize bytes with this field itself set to zero, so zero it before both
  // creating and checking the sum.
  UINT32 HeaderCRC32;
  UINT32 Reserved;
  UINT64 MyLBA;
  // Points to the other header; in the backup copy MyLBA and AlternateLBA trade values.
  UINT64 AlternateLBA;
  UINT64 FirstUsableLBA;
  UINT64 LastUsableLBA;
  EFI_GUID DiskGUID;
  UINT64 PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  // Step through the array by this value, not by sizeof, since the standard allows larger entries.
  UINT32 SizeOfPartitionEntry;
  // Covers the whole array, unused entries included: 128 entries of 128 bytes make 16384 bytes.
  UINT32 PartitionEntryArrayCRC32;
};
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == EFI_GPT_HEADER_SIZE);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, Revision) == 8);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, HeaderSize) == 12);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, HeaderCRC32) == 16);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, Reserved) == 20);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, MyLBA) == 24);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, AlternateLBA) == 32);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, FirstUsableLBA) == 40);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, LastUsableLBA) == 48);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, DiskGUID) == 56);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, NumberOfPartitionEntries) == 80);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, SizeOfPartitionEntry) == 84);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32) == 88);

struct EFI_PARTITION_ENTRY {
  // An all-zero type GUID marks the entry as unused.
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  UINT64 StartingLBA;
  // Inclusive, so the length is EndingLBA - StartingLBA + 1: 2048 to 4095 is 2048 blocks.
  UINT64 EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[EFI_PARTITION_NAME_LENGTH];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == EFI_PARTITION_ENTRY_SIZE);
static_assert(offsetof(EFI_PARTITION_ENTRY, UniquePartitionGUID) == 16);
static_assert(offsetof(EFI_PARTITION_ENTRY, StartingLBA) == 32);
static_assert(offsetof(EFI_PARTITION_ENTRY, EndingLBA) == 40);
static_assert(offsetof(EFI_PARTITION_ENTRY, Attributes) == 48);
static_assert(offsetof(EFI_PARTITION_ENTRY, PartitionName) == 56);
#pragma pack(pop)
