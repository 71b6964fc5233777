/*
 * Fills in GPT checksums with the boot services' CRC32, the array's before the header's because
 * the header sum covers it, and turns a primary header into its backup in place.
 */
#include "RecoveryDiskInternal.h"

#include "platform/lib/Globals.h"

EFI_STATUS SetGptArrayCrc(EFI_PARTITION_TABLE_HEADER *Header, VOID *Array, UINTN ArraySize) {
  UINT32 Crc = 0;
  EFI_STATUS Status = gBS->CalculateCrc32(Array, ArraySize, &Crc);
  if (!EFI_ERROR(Status)) {
    Header->PartitionEntryArrayCRC32 = Crc;
  }
  return Status;
}

EFI_STATUS SealGptHeader(EFI_PARTITION_TABLE_HEADER *Header) {
  Header->HeaderCRC32 = 0;
  UINT32 Crc = 0;
  EFI_STATUS Status = gBS->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  if (!EFI_ERROR(Status)) {
    Header->HeaderCRC32 = Crc;
  }
  return Status;
}

EFI_STATUS TurnIntoBackupHeader(EFI_PARTITION_TABLE_HEADER *Header, EFI_LBA BackupHeaderLba, EFI_LBA BackupArrayLba) {
  // Must come first: the next line overwrites MyLBA, the only record here of where the primary
  // header lives.
  Header->AlternateLBA = Header->MyLBA;
  Header->MyLBA = BackupHeaderLba;
  Header->PartitionEntryLBA = BackupArrayLba;
  return SealGptHeader(Header);
}
