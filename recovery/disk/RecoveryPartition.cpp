// Adding the "os_boot" EFI System Partition to a disk's GPT: the first free entry takes it, it
// starts after every partition already there and runs to the end of the usable range.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

static_assert(ArrayCount(RecoveryPartitionName) - 1 <= RECOVERY_PARTITION_NAME_MAX,
              "the partition name field must keep its terminating NUL");

constexpr EFI_GUID UnusedEntryType = {};

struct FreeSlot {
  UINTN Index = 0;
  BOOLEAN Found = FALSE;
  BOOLEAN AnyUsed = FALSE; // some entry describes a partition
  EFI_LBA LargestEnd = 0;  // the largest EndingLBA among them
};

// The first free entry, after making sure no entry already holds the recovery partition.
EFI_STATUS FindFreeSlot(UINT8 *Array, UINT32 EntryCount, FreeSlot *Slot) {
  for (UINTN Index = 0; Index < EntryCount; Index++) {
    auto *Entry = reinterpret_cast<EFI_PARTITION_ENTRY *>(Array + Index * EFI_PARTITION_ENTRY_SIZE);
    if (CompareMem(&Entry->PartitionTypeGUID, &UnusedEntryType, sizeof(EFI_GUID)) == 0) {
      if (!Slot->Found) {
        Slot->Index = Index;
        Slot->Found = TRUE;
      }
      continue;
    }
    if (CompareMem(&Entry->UniquePartitionGUID, &RecoveryPartitionGuid, sizeof(EFI_GUID)) == 0) {
      TRACE_FAILURE("FindFreeSlot", EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER; // the partition is there already
    }
    Slot->AnyUsed = TRUE;
    Slot->LargestEnd = Max(Slot->LargestEnd, static_cast<EFI_LBA>(Entry->EndingLBA));
  }
  return Slot->Found ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The new partition begins after the furthest partition already described; placing it at the
// first usable block only because entry 0 is free would overlap a partition recorded in a later
// entry. No room between there and the end of the usable range: the table is full.
EFI_STATUS PlacePartition(const EFI_PARTITION_TABLE_HEADER *Header, const FreeSlot &Slot, EFI_LBA *Start) {
  *Start = Slot.AnyUsed ? Slot.LargestEnd + 1 : Header->FirstUsableLBA;
  if (*Start < Header->FirstUsableLBA || *Start > Header->LastUsableLBA) {
    TRACE_FAILURE("PlacePartition", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID FillRecoveryEntry(EFI_PARTITION_ENTRY *Entry, EFI_LBA Start, EFI_LBA End) {
  ZeroMem(Entry, sizeof(*Entry));
  CopyMem(&Entry->PartitionTypeGUID, &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, sizeof(EFI_GUID));
  CopyMem(&Entry->UniquePartitionGUID, &RecoveryPartitionGuid, sizeof(EFI_GUID));
  Entry->StartingLBA = Start;
  Entry->EndingLBA = End;
  Entry->Attributes = 0;
  CopyMem(Entry->PartitionName, RecoveryPartitionName, sizeof(RecoveryPartitionName));
}

// One copy: the 92-byte header at HeaderLba, then the array at the header's PartitionEntryLBA.
EFI_STATUS WriteTableCopy(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                          const EFI_PARTITION_TABLE_HEADER *Header, const UINT8 *Array) {
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  EFI_STATUS Status = WriteDiskBytes(BlockIo, DiskIo, Header->MyLBA * BlockSize, sizeof(*Header), Header);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteTableCopy", Status);
    return Status;
  }
  return WriteDiskBytes(BlockIo, DiskIo, Header->PartitionEntryLBA * BlockSize, GptArrayBytes(Header), Array);
}

// Primary copy first, then the backup below the alternate header the primary named.
EFI_STATUS WriteBothTableCopies(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                                EFI_PARTITION_TABLE_HEADER *Header, UINT8 *Array) {
  EFI_STATUS Status = SetGptArrayCrc(Header, Array, GptArrayBytes(Header));
  if (!EFI_ERROR(Status)) {
    Status = SealGptHeader(Header);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteTableCopy(BlockIo, DiskIo, Header, Array);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBothTableCopies", Status);
    return Status;
  }
  const EFI_LBA BackupHeaderLba = Header->AlternateLBA;
  const UINT64 ArrayBlocks = GptArrayBlocks(Header, BlockIo->Media->BlockSize);
  Status = TurnIntoBackupHeader(Header, BackupHeaderLba, BackupHeaderLba - ArrayBlocks);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBothTableCopies", Status);
    return Status;
  }
  return WriteTableCopy(BlockIo, DiskIo, Header, Array);
}

// Reads the array, takes a slot, fills it and writes both copies of the table.
EFI_STATUS AddEntryToTable(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                           EFI_PARTITION_TABLE_HEADER *Header) {
  const UINT64 ArrayBytes = GptArrayBytes(Header);
  PoolPtr<UINT8> Array = AllocateZeroed<UINT8>(ArrayBytes);
  if (!Array) {
    TRACE_FAILURE("AddEntryToTable", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status =
      ReadDiskBytes(BlockIo, DiskIo, Header->PartitionEntryLBA * BlockIo->Media->BlockSize, ArrayBytes, Array.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddEntryToTable", Status);
    return Status;
  }
  FreeSlot Slot;
  Status = FindFreeSlot(Array.get(), Header->NumberOfPartitionEntries, &Slot);
  EFI_LBA Start = 0;
  if (!EFI_ERROR(Status)) {
    Status = PlacePartition(Header, Slot, &Start);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddEntryToTable", Status);
    return Status;
  }
  auto *Entry = reinterpret_cast<EFI_PARTITION_ENTRY *>(Array.get() + Slot.Index * EFI_PARTITION_ENTRY_SIZE);
  FillRecoveryEntry(Entry, Start, Header->LastUsableLBA);
  return WriteBothTableCopies(BlockIo, DiskIo, Header, Array.get());
}

} // namespace

EFI_STATUS AddRecoveryPartition(EFI_HANDLE DiskHandle, EFI_HANDLE *PartitionHandle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(DiskHandle, &BlockIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddRecoveryPartition", Status);
    return Status;
  }
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // Below 512-byte blocks the header would lie inside the MBR, and a zero block size divides.
  if (!Media->MediaPresent || Media->LogicalPartition || Media->BlockSize < GPT_MIN_BLOCK_SIZE) {
    TRACE_FAILURE("AddRecoveryPartition", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  Status = OpenDiskIo(DiskHandle, &DiskIo);
  if (!EFI_ERROR(Status)) {
    Status = CheckProtectiveMbr(BlockIo, DiskIo);
  }
  EFI_PARTITION_TABLE_HEADER Header;
  if (!EFI_ERROR(Status)) {
    Status = ReadGptHeader(BlockIo, DiskIo, &Header);
  }
  if (!EFI_ERROR(Status)) {
    Status = AddEntryToTable(BlockIo, DiskIo, &Header);
  }
  if (!EFI_ERROR(Status)) {
    Status = RefreshBlockDevice(DiskHandle, BlockIo);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddRecoveryPartition", Status);
    return Status;
  }
  if (PartitionHandle == nullptr) {
    return Status;
  }
  return FindRecoveryPartition(PartitionHandle);
}
