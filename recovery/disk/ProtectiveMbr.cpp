// The protective MBR: one record of type 0xEE covering the disk from LBA 1, so tools that know
// only MBR see the disk as taken and leave it alone.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/uefi/Partition.h"
#include "platform/lib/Memory.h"

namespace {

constexpr UINT64 PMBR_MAX_SIZE_IN_LBA = 0xFFFFFFFF;

// Record 0 as written; SizeInLBA is filled in for the disk at hand.
constexpr MBR_PARTITION_RECORD ProtectiveRecordTemplate = {
    0x00, // BootIndicator
    0x00,
    0x02,
    0x00, // starting CHS
    PMBR_GPT_PARTITION,
    0x0F,
    0xFF,
    0xFF,                     // ending CHS
    {0x01, 0x00, 0x00, 0x00}, // StartingLBA 1
    {0x00, 0x00, 0x00, 0x00},
};

} // namespace

EFI_STATUS WriteProtectiveMbr(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  if (BlockIo == nullptr || DiskIo == nullptr) {
    TRACE_FAILURE("WriteProtectiveMbr", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  MASTER_BOOT_RECORD Mbr;
  ZeroMem(&Mbr, sizeof(Mbr));
  Mbr.Partition[0] = ProtectiveRecordTemplate;
  const UINT64 LastBlock = BlockIo->Media->LastBlock;
  WriteUnaligned32(Mbr.Partition[0].SizeInLBA, static_cast<UINT32>(Min(LastBlock, PMBR_MAX_SIZE_IN_LBA)));
  WriteUnaligned16(Mbr.Signature, MBR_SIGNATURE);
  return WriteDiskBytes(BlockIo, DiskIo, 0, sizeof(Mbr), &Mbr);
}
