// The recovery run's staging volume: a RAM disk with a GUID partition table holding one "os_boot"
// EFI System Partition, formatted as FAT32 and re-probed so the firmware mounts it. Everything is
// written byte by byte through Disk I/O; no file-system driver is involved until the last re-probe.
#pragma once

#include "platform/uefi/BlockIo.h"
#include "platform/uefi/DevicePath.h"
#include "Fat32Layout.h"

// Creates the RAM disk, writes its GPT, adds "os_boot", formats it and returns its handle.
[[nodiscard]] EFI_STATUS PrepareRecoveryDisk(OUT EFI_HANDLE *PartitionHandle);

// The protective MBR, always 512 bytes at byte 0 whatever the block size.
[[nodiscard]] EFI_STATUS WriteProtectiveMbr(IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo);
// The protective MBR, both GPT headers and both (empty) entry arrays; then a re-probe.
[[nodiscard]] EFI_STATUS WriteEmptyGpt(IN EFI_HANDLE DiskHandle);
// Adds the "os_boot" entry to the disk's GPT and, when PartitionHandle is given, finds the handle
// the partition driver made for it after the re-probe.
[[nodiscard]] EFI_STATUS AddRecoveryPartition(IN EFI_HANDLE DiskHandle, OUT EFI_HANDLE *PartitionHandle OPTIONAL);
// The partition whose GPT unique GUID is RecoveryPartitionGuid.
[[nodiscard]] EFI_STATUS FindRecoveryPartition(OUT EFI_HANDLE *PartitionHandle);
// A pool copy (the caller frees it) of the last node of Handle's device path when that node is a
// hard-drive node; EFI_NOT_FOUND otherwise. *Node must be null on entry.
[[nodiscard]] EFI_STATUS GetHardDriveNode(IN EFI_HANDLE Handle, OUT HARDDRIVE_DEVICE_PATH **Node);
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
