// Formatting a logical partition as an empty FAT32 volume: boot sector and its backup, FSInfo,
// both FATs; then a re-probe, after which the firmware's FAT driver mounts the volume.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"

namespace {

// The fixed part of the boot sector; the run-time fields are filled in place on each format.
constexpr FAT32_BOOT_SECTOR Fat32BootSectorTemplate = {
    .JumpBoot = {0xEB, 0x34, 0x90},
    .OemName = {'M', 'S', 'D', 'O', 'S', '5', '.', '0'},
    .ReservedSectors = FAT32_RESERVED_SECTORS,
    .NumFATs = FAT32_NUM_FATS,
    .RootEntryCount = 0,
    .TotalSectors16 = 0,
    .Media = FAT32_MEDIA,
    .FATSz16 = 0,
    .SectorsPerTrack = 63,
    .NumHeads = 255,
    .HiddenSectors = 63,
};

constexpr FAT32_FSINFO Fat32FsInfoTemplate = {
    .LeadSig = FAT32_FSINFO_LEAD_SIG,
    .StrucSig = FAT32_FSINFO_STRUC_SIG,
    .TrailSig = FAT32_FSINFO_TRAIL_SIG,
};

constexpr CHAR8 Fat32VolumeLabel[] = "NO NAME    ";
constexpr CHAR8 Fat32FileSystemType[] = "FAT32   ";

// The images of the last format; they live until the platform resets, so formats must not overlap.
IMAGE_STATE(RecoveryDisk) constinit FAT32_BOOT_SECTOR mFat32BootSector = Fat32BootSectorTemplate;
IMAGE_STATE(RecoveryDisk) constinit FAT32_FSINFO mFat32FsInfo = Fat32FsInfoTemplate;
IMAGE_STATE_REGISTER(RecoveryDisk);

// FAT32 knows sector sizes 512 to 4096 only, and the boot sector and FSInfo, 512 bytes each,
// must not overlap; TotalSectors32 must be able to hold the partition's size.
BOOLEAN FitsFat32(const EFI_BLOCK_IO_MEDIA *Media) {
  const UINT32 BlockSize = Media->BlockSize;
  const BOOLEAN KnownSectorSize = BlockSize == 512 || BlockSize == 1024 || BlockSize == 2048 || BlockSize == 4096;
  return KnownSectorSize && Media->LastBlock < 0xFFFFFFFF ? TRUE : FALSE;
}

VOID FillBootSector(FAT32_BOOT_SECTOR *Sector, const EFI_BLOCK_IO_MEDIA *Media, UINT32 TotalSectors32,
                    UINT8 SectorsPerCluster) {
  Sector->BytesPerSector = static_cast<UINT16>(Media->BlockSize);
  Sector->SectorsPerCluster = SectorsPerCluster;
  Sector->TotalSectors32 = TotalSectors32;
  Sector->FATSz32 = Fat32FatSectors(TotalSectors32, SectorsPerCluster, Media->BlockSize);
  Sector->ExtFlags = 0;
  Sector->FSVersion = 0;
  Sector->RootCluster = FAT32_ROOT_CLUSTER;
  Sector->FSInfo = FAT32_FSINFO_SECTOR;
  Sector->BackupBootSector = FAT32_BACKUP_BOOT_SECTOR;
  Sector->DriveNumber = 0x80;
  Sector->BootSignature = 0x29;
  Sector->VolumeID = RecoveryVolumeSerial;
  CopyMem(Sector->VolumeLabel, Fat32VolumeLabel, sizeof(Sector->VolumeLabel));
  CopyMem(Sector->FileSystemType, Fat32FileSystemType, sizeof(Sector->FileSystemType));
  Sector->Signature[0] = 0x55;
  Sector->Signature[1] = 0xAA;
}

// Every data cluster is free except the root directory's, which the FAT already marks as a
// one-cluster chain; counting it as free too would leave the hint one above what the FAT says,
// which every checker reports. The next-free hint starts the search at the root cluster.
VOID FillFsInfo(FAT32_FSINFO *FsInfo, const FAT32_BOOT_SECTOR *Sector) {
  FsInfo->Free_Count = Fat32DataClusters(Sector->TotalSectors32, Sector->FATSz32, Sector->SectorsPerCluster) - 1;
  FsInfo->Nxt_Free = Sector->RootCluster;
}

EFI_STATUS WriteBootSectors(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  EFI_STATUS Status = WriteDiskBytes(BlockIo, DiskIo, 0, sizeof(mFat32BootSector), &mFat32BootSector);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBootSectors", Status);
    return Status;
  }
  return WriteDiskBytes(BlockIo, DiskIo, static_cast<UINT64>(FAT32_BACKUP_BOOT_SECTOR) * BlockSize,
                        sizeof(mFat32BootSector), &mFat32BootSector);
}

} // namespace

EFI_STATUS WriteFat32BootRecords(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  if (BlockIo == nullptr || DiskIo == nullptr) {
    TRACE_FAILURE("WriteFat32BootRecords", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (!FitsFat32(Media)) {
    TRACE_FAILURE("WriteFat32BootRecords", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  const UINT32 TotalSectors32 = static_cast<UINT32>(Media->LastBlock) + 1;
  const UINT8 SectorsPerCluster = Fat32SectorsPerCluster(TotalSectors32);
  // A volume this small has no valid cluster size; refused before anything divides by it.
  if (SectorsPerCluster == 0) {
    TRACE_FAILURE("WriteFat32BootRecords", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  FillBootSector(&mFat32BootSector, Media, TotalSectors32, SectorsPerCluster);
  EFI_STATUS Status = WriteBootSectors(BlockIo, DiskIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteFat32BootRecords", Status);
    return Status;
  }
  FillFsInfo(&mFat32FsInfo, &mFat32BootSector);
  Status = WriteDiskBytes(BlockIo, DiskIo, static_cast<UINT64>(FAT32_FSINFO_SECTOR) * Media->BlockSize,
                          sizeof(mFat32FsInfo), &mFat32FsInfo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteFat32BootRecords", Status);
    return Status;
  }
  return WriteFat32Tables(BlockIo, DiskIo, &mFat32BootSector);
}

EFI_STATUS FormatFat32Partition(EFI_HANDLE PartitionHandle) {
  if (PartitionHandle == nullptr) {
    TRACE_FAILURE("FormatFat32Partition", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(PartitionHandle, &BlockIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FormatFat32Partition", Status);
    return Status;
  }
  if (!BlockIo->Media->MediaPresent || !BlockIo->Media->LogicalPartition) {
    TRACE_FAILURE("FormatFat32Partition", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  Status = OpenDiskIo(PartitionHandle, &DiskIo);
  if (!EFI_ERROR(Status)) {
    Status = WriteFat32BootRecords(BlockIo, DiskIo);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FormatFat32Partition", Status);
    return Status;
  }
  return RefreshBlockDevice(PartitionHandle, BlockIo);
}
