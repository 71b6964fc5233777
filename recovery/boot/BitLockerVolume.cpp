// BitLocker is recognised by the boot sector of the encrypted volume: its signature, with the
// fields an ordinary FAT or NTFS boot sector fills left zero. The sectors looked at are the
// disk's first and the first of each primary MBR partition.
#include "RecoveryBoot.h"

#include "platform/uefi/Partition.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

constexpr UINTN ZeroRunStart = 14; // bytes 14-20
constexpr UINTN ZeroRunLength = 7;
constexpr UINTN ZeroWordOffset = 22;
constexpr UINTN ZeroDwordOffset = 32;

BOOLEAN ReadSector(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_LBA Lba, UINT8 *Sector) {
  return EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, BITLOCKER_SECTOR_SIZE, Sector)) ? FALSE
                                                                                                              : TRUE;
}

} // namespace

BOOLEAN IsBitLockerBootSector(const UINT8 *Sector) {
  if (CompareMem(Sector + BITLOCKER_SIGNATURE_OFFSET, BITLOCKER_SIGNATURE, sizeof(BITLOCKER_SIGNATURE) - 1) != 0) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < ZeroRunLength; Index++) {
    if (Sector[ZeroRunStart + Index] != 0) {
      return FALSE;
    }
  }
  return ReadUnaligned16(Sector + ZeroWordOffset) == 0 && ReadUnaligned32(Sector + ZeroDwordOffset) == 0 ? TRUE : FALSE;
}

// Sectors are read 512 bytes at a time whatever the block size; on a disk whose blocks are larger
// every read fails, and such a disk is never reported.
BOOLEAN HasBitLockerVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  PoolPtr<UINT8> Mbr(static_cast<UINT8 *>(AllocatePool(BITLOCKER_SECTOR_SIZE)));
  PoolPtr<UINT8> Sector(static_cast<UINT8 *>(AllocatePool(BITLOCKER_SECTOR_SIZE)));
  if (!Mbr || !Sector || !ReadSector(BlockIo, 0, Mbr.get())) {
    return FALSE;
  }
  BOOLEAN SawRecordAtZero = FALSE;
  for (UINTN Index = 0; Index < MAX_MBR_PARTITIONS; Index++) {
    const UINT8 *Record = Mbr.get() + offsetof(MASTER_BOOT_RECORD, Partition) + Index * sizeof(MBR_PARTITION_RECORD);
    const UINT32 StartingLba = ReadUnaligned32(Record + offsetof(MBR_PARTITION_RECORD, StartingLBA));
    if (StartingLba == 0) {
      SawRecordAtZero = TRUE;
    }
    if (ReadSector(BlockIo, StartingLba, Sector.get()) && IsBitLockerBootSector(Sector.get())) {
      return TRUE;
    }
  }
  return !SawRecordAtZero && IsBitLockerBootSector(Mbr.get()) ? TRUE : FALSE;
}
