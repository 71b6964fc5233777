// The recovery run's staging volume: a RAM disk with a GUID partition table holding one "os_boot"
// EFI System Partition, formatted as FAT32 and re-probed so the firmware mounts it. Every disk made
// is identical, so later boot code can recognise the partition by its GUID.
#pragma once

#include "platform/uefi/BlockIo.h"
#include "platform/uefi/DevicePath.h"

inline constexpr UINT64 RECOVERY_DISK_SIZE = 0x40000000; // 1 GiB

inline constexpr UINT32 RECOVERY_GPT_ENTRY_COUNT = 128;
inline constexpr UINT32 RECOVERY_GPT_ENTRY_SIZE = 128;
inline constexpr UINTN RECOVERY_GPT_ARRAY_SIZE = RECOVERY_GPT_ENTRY_COUNT * RECOVERY_GPT_ENTRY_SIZE;

// 48B70991-4135-4722-AFBB-6978619F4D78
inline constexpr EFI_GUID RecoveryDiskGuid = {
    0x48b70991, 0x4135, 0x4722, {0xaf, 0xbb, 0x69, 0x78, 0x61, 0x9f, 0x4d, 0x78}};
// 172645B4-1B04-4596-8FCD-F7D15079F188
inline constexpr EFI_GUID RecoveryPartitionGuid = {
    0x172645b4, 0x1b04, 0x4596, {0x8f, 0xcd, 0xf7, 0xd1, 0x50, 0x79, 0xf1, 0x88}};

inline constexpr CHAR16 RecoveryPartitionName[] = u"os_boot";
inline constexpr UINTN RECOVERY_PARTITION_NAME_MAX = 35; // the 36-character field keeps its NUL

inline constexpr UINT32 RecoveryVolumeSerial = 0x12071990;

// The GPT code writes a 512-byte MBR at byte 0 and a header at byte BlockSize; smaller blocks
// would make the two overlap, and a zero block size would divide by zero.
inline constexpr UINT32 GPT_MIN_BLOCK_SIZE = 512;

// Blocks an entry array of Bytes occupies.
constexpr UINT64 BlocksFor(UINT64 Bytes, UINT32 BlockSize) { return (Bytes + BlockSize - 1) / BlockSize; }

// Creates the RAM disk, writes its GPT, adds "os_boot", formats it and returns its handle.
[[nodiscard]] EFI_STATUS PrepareRecoveryDisk(OUT EFI_HANDLE *PartitionHandle);
// The partition whose GPT unique GUID is RecoveryPartitionGuid.
[[nodiscard]] EFI_STATUS FindRecoveryPartition(OUT EFI_HANDLE *PartitionHandle);
// A pool copy (the caller frees it) of the last node of Handle's device path when that node is a
// hard-drive node; EFI_NOT_FOUND otherwise. *Node must be null on entry.
[[nodiscard]] EFI_STATUS GetHardDriveNode(IN EFI_HANDLE Handle, OUT HARDDRIVE_DEVICE_PATH **Node);
