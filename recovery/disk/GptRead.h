// Reading an existing GUID partition table before changing it. The MBR, the header and the entry
// array come from the disk and may have been written by anything, so every value that later
// decides how much is allocated, read or written is checked first.
#pragma once

#include "platform/uefi/BlockIo.h"
#include "platform/uefi/Partition.h"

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
