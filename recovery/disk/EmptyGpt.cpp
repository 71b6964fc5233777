// A fresh GUID partition table: protective MBR, primary header and array at LBA 1 and 2, backup
// array and header at the end of the disk, no partition yet.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

constexpr EFI_LBA PRIMARY_HEADER_LBA = 1;
constexpr EFI_LBA PRIMARY_ARRAY_LBA = 2;

// FirstUsableLBA leaves one spare block after the primary array.
constexpr EFI_LBA FirstUsableLba(UINT64 ArrayBlocks) { return ArrayBlocks + 3; }
constexpr EFI_LBA LastUsableLba(EFI_LBA LastBlock, UINT64 ArrayBlocks) { return LastBlock - ArrayBlocks - 1; }

BOOLEAN IsWritableWholeDisk(const EFI_BLOCK_IO_MEDIA *Media) {
  return Media->MediaPresent && !Media->LogicalPartition && !Media->ReadOnly;
}

// A block size below 512 would put the header inside the MBR, and a disk too small for two
// arrays and a usable block would give a LastUsableLBA below FirstUsableLBA (or wrap around).
BOOLEAN HoldsGpt(const EFI_BLOCK_IO_MEDIA *Media) {
  if (Media->BlockSize < GPT_MIN_BLOCK_SIZE) {
    return FALSE;
  }
  const UINT64 ArrayBlocks = BlocksFor(RECOVERY_GPT_ARRAY_SIZE, Media->BlockSize);
  return Media->LastBlock >= 2 * ArrayBlocks + 4 ? TRUE : FALSE;
}

VOID FillPrimaryHeader(EFI_PARTITION_TABLE_HEADER *Header, const EFI_BLOCK_IO_MEDIA *Media) {
  const UINT64 ArrayBlocks = BlocksFor(RECOVERY_GPT_ARRAY_SIZE, Media->BlockSize);
  Header->Signature = EFI_PTAB_HEADER_ID;
  Header->Revision = EFI_GPT_REVISION;
  Header->HeaderSize = EFI_GPT_HEADER_SIZE;
  Header->MyLBA = PRIMARY_HEADER_LBA;
  Header->AlternateLBA = Media->LastBlock;
  Header->FirstUsableLBA = FirstUsableLba(ArrayBlocks);
  Header->LastUsableLBA = LastUsableLba(Media->LastBlock, ArrayBlocks);
  CopyMem(&Header->DiskGUID, &RecoveryDiskGuid, sizeof(EFI_GUID));
  Header->PartitionEntryLBA = PRIMARY_ARRAY_LBA;
  Header->NumberOfPartitionEntries = RECOVERY_GPT_ENTRY_COUNT;
  Header->SizeOfPartitionEntry = RECOVERY_GPT_ENTRY_SIZE;
}

// Header block and array go out in one write.
EFI_STATUS WritePrimaryCopy(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT8 *Tables) {
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  auto *Header = reinterpret_cast<EFI_PARTITION_TABLE_HEADER *>(Tables);
  EFI_STATUS Status = SetGptArrayCrc(Header, Tables + BlockSize, RECOVERY_GPT_ARRAY_SIZE);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WritePrimaryCopy", Status);
    return Status;
  }
  Status = SealGptHeader(Header);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WritePrimaryCopy", Status);
    return Status;
  }
  return WriteDiskBytes(BlockIo, DiskIo, PRIMARY_HEADER_LBA * BlockSize, BlockSize + RECOVERY_GPT_ARRAY_SIZE, Tables);
}

// The same array at the end of the disk, and the header block in the disk's last block.
EFI_STATUS WriteBackupCopy(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT8 *Tables) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  const EFI_LBA BackupArrayLba = Media->LastBlock - BlocksFor(RECOVERY_GPT_ARRAY_SIZE, Media->BlockSize);
  EFI_STATUS Status =
      TurnIntoBackupHeader(reinterpret_cast<EFI_PARTITION_TABLE_HEADER *>(Tables), Media->LastBlock, BackupArrayLba);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBackupCopy", Status);
    return Status;
  }
  Status = WriteDiskBytes(BlockIo, DiskIo, Media->LastBlock * Media->BlockSize, Media->BlockSize, Tables);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBackupCopy", Status);
    return Status;
  }
  return WriteDiskBytes(BlockIo, DiskIo, BackupArrayLba * Media->BlockSize, RECOVERY_GPT_ARRAY_SIZE,
                        Tables + Media->BlockSize);
}

} // namespace

EFI_STATUS WriteEmptyGpt(EFI_HANDLE DiskHandle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(DiskHandle, &BlockIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteEmptyGpt", Status);
    return Status;
  }
  if (!IsWritableWholeDisk(BlockIo->Media) || !HoldsGpt(BlockIo->Media)) {
    TRACE_FAILURE("WriteEmptyGpt", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  Status = OpenDiskIo(DiskHandle, &DiskIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteEmptyGpt", Status);
    return Status;
  }
  Status = WriteProtectiveMbr(BlockIo, DiskIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteEmptyGpt", Status);
    return Status;
  }
  PoolPtr<UINT8> Tables = AllocateZeroed<UINT8>(BlockIo->Media->BlockSize + RECOVERY_GPT_ARRAY_SIZE);
  if (!Tables) {
    TRACE_FAILURE("WriteEmptyGpt", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  FillPrimaryHeader(reinterpret_cast<EFI_PARTITION_TABLE_HEADER *>(Tables.get()), BlockIo->Media);
  Status = WritePrimaryCopy(BlockIo, DiskIo, Tables.get());
  if (!EFI_ERROR(Status)) {
    Status = WriteBackupCopy(BlockIo, DiskIo, Tables.get());
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteEmptyGpt", Status);
    return Status;
  }
  return RefreshBlockDevice(DiskHandle, BlockIo);
}
