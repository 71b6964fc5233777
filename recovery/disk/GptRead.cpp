#include "RecoveryDiskInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"

namespace {

constexpr EFI_LBA PRIMARY_HEADER_LBA = 1;

BOOLEAN NamesThisDisk(const EFI_PARTITION_TABLE_HEADER *Header, const EFI_BLOCK_IO_MEDIA *Media) {
  return Header->Signature == EFI_PTAB_HEADER_ID && Header->Revision == EFI_GPT_REVISION &&
                 Header->MyLBA == PRIMARY_HEADER_LBA && Header->AlternateLBA == Media->LastBlock
             ? TRUE
             : FALSE;
}

// The header is rewritten as the 92 bytes that were read and its checksum covers HeaderSize
// bytes, so any other size would sum bytes that are not there; the entry walk steps 128 bytes.
BOOLEAN HasRecordSizes(const EFI_PARTITION_TABLE_HEADER *Header) {
  return Header->HeaderSize == EFI_GPT_HEADER_SIZE && Header->SizeOfPartitionEntry == EFI_PARTITION_ENTRY_SIZE ? TRUE
                                                                                                               : FALSE;
}

// The primary array follows the header, the backup array (placed just below the backup header)
// follows the primary array, and the usable range lies between them: a new partition spanning
// that range and both array copies can then be written without overwriting one another.
BOOLEAN HasSoundLayout(const EFI_PARTITION_TABLE_HEADER *Header, UINT32 BlockSize) {
  const EFI_LBA BackupHeaderLba = Header->AlternateLBA;
  const UINT64 ArrayBlocks = GptArrayBlocks(Header, BlockSize);
  const EFI_LBA ArrayLba = Header->PartitionEntryLBA;
  if (ArrayLba <= PRIMARY_HEADER_LBA || ArrayBlocks > BackupHeaderLba || ArrayLba > BackupHeaderLba - ArrayBlocks) {
    return FALSE;
  }
  const EFI_LBA PrimaryArrayEnd = ArrayLba + ArrayBlocks; // first block after the primary array
  const EFI_LBA BackupArrayLba = BackupHeaderLba - ArrayBlocks;
  return PrimaryArrayEnd <= BackupArrayLba && Header->FirstUsableLBA >= PrimaryArrayEnd &&
                 Header->FirstUsableLBA <= Header->LastUsableLBA && Header->LastUsableLBA < BackupArrayLba
             ? TRUE
             : FALSE;
}

} // namespace

UINT64 GptArrayBytes(const EFI_PARTITION_TABLE_HEADER *Header) {
  return static_cast<UINT64>(Header->NumberOfPartitionEntries) * Header->SizeOfPartitionEntry;
}

UINT64 GptArrayBlocks(const EFI_PARTITION_TABLE_HEADER *Header, UINT32 BlockSize) {
  return (GptArrayBytes(Header) + BlockSize - 1) / BlockSize;
}

EFI_STATUS CheckProtectiveMbr(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  MASTER_BOOT_RECORD Mbr;
  EFI_STATUS Status = ReadDiskBytes(BlockIo, DiskIo, 0, sizeof(Mbr), &Mbr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CheckProtectiveMbr", Status);
    return Status;
  }
  const MBR_PARTITION_RECORD &Record = Mbr.Partition[0];
  if (ReadUnaligned16(Mbr.Signature) != MBR_SIGNATURE || Record.BootIndicator != 0 ||
      Record.OSIndicator != PMBR_GPT_PARTITION || ReadUnaligned32(Record.StartingLBA) != 1) {
    TRACE_FAILURE("CheckProtectiveMbr", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadGptHeader(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                         EFI_PARTITION_TABLE_HEADER *Header) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  EFI_STATUS Status = ReadDiskBytes(BlockIo, DiskIo, PRIMARY_HEADER_LBA * Media->BlockSize, sizeof(*Header), Header);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadGptHeader", Status);
    return Status;
  }
  if (!NamesThisDisk(Header, Media) || !HasRecordSizes(Header) || !HasSoundLayout(Header, Media->BlockSize)) {
    TRACE_FAILURE("ReadGptHeader", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
