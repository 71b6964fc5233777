// Reaching a block device the way every step of the recovery disk does: Block I/O and Disk I/O
// opened by handle for this image, and byte-addressed reads and writes that always carry the media
// id the Block I/O reports, so a medium swapped underneath fails instead of being written.
#pragma once

#include "platform/uefi/BlockIo.h"

[[nodiscard]] EFI_STATUS OpenBlockIo(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL **BlockIo);
[[nodiscard]] EFI_STATUS OpenDiskIo(EFI_HANDLE Handle, EFI_DISK_IO_PROTOCOL **DiskIo);

[[nodiscard]] EFI_STATUS ReadDiskBytes(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT64 Offset,
                                       UINTN Size, VOID *Buffer);
[[nodiscard]] EFI_STATUS WriteDiskBytes(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT64 Offset,
                                        UINTN Size, const VOID *Buffer);
