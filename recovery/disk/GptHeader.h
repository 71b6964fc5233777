// Checksums and the primary-to-backup turn of a GPT header, shared by the code that writes an
// empty table and the code that adds the recovery partition to one.
#pragma once

#include "platform/uefi/Partition.h"

// PartitionEntryArrayCRC32 over ArraySize bytes of Array.
[[nodiscard]] EFI_STATUS SetGptArrayCrc(EFI_PARTITION_TABLE_HEADER *Header, VOID *Array, UINTN ArraySize);
// HeaderCRC32 over HeaderSize bytes of the header, with the field itself zero while it is summed.
// HeaderSize must not exceed the 92 bytes of the record.
[[nodiscard]] EFI_STATUS SealGptHeader(EFI_PARTITION_TABLE_HEADER *Header);
// The backup copy of a primary header: where it lives, where its array lives, and which header is
// the other one. The checksum is recomputed.
[[nodiscard]] EFI_STATUS TurnIntoBackupHeader(EFI_PARTITION_TABLE_HEADER *Header, EFI_LBA BackupHeaderLba,
                                              EFI_LBA BackupArrayLba);
