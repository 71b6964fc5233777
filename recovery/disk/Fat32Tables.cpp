// The two FAT copies of an empty volume, and its root directory cluster. Each FAT goes out in one
// write from one buffer of the FAT's full size.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

VOID PutFirstEntries(UINT8 *Fat) {
  for (UINTN Index = 0; Index < ArrayCount(FAT32_FIRST_ENTRIES); Index++) {
    WriteUnaligned32(Fat + Index * FAT32_ENTRY_SIZE, FAT32_FIRST_ENTRIES[Index]);
  }
}

// Nothing else on the volume is written, and the storage under it need not start zeroed: a root
// directory cluster holding old bytes would read as a directory full of garbage entries. Zeros
// from the front of the FAT buffer clear it, in as many writes as the cluster needs.
EFI_STATUS ClearRootDirectory(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                              const FAT32_BOOT_SECTOR *BootSector, UINT8 *Zeros, UINTN ZerosSize) {
  const UINT64 BlockSize = BlockIo->Media->BlockSize;
  const UINT64 DataSector =
      BootSector->ReservedSectors + static_cast<UINT64>(BootSector->NumFATs) * BootSector->FATSz32;
  const UINT64 RootSector = DataSector + (BootSector->RootCluster - FAT32_ROOT_CLUSTER) * BootSector->SectorsPerCluster;
  const UINT64 ClusterBytes = static_cast<UINT64>(BootSector->SectorsPerCluster) * BootSector->BytesPerSector;
  ZeroMem(Zeros, Min<UINTN>(ZerosSize, sizeof(FAT32_FIRST_ENTRIES)));
  for (UINT64 Done = 0; Done < ClusterBytes;) {
    const UINTN Chunk = static_cast<UINTN>(Min<UINT64>(ClusterBytes - Done, ZerosSize));
    EFI_STATUS Status = WriteDiskBytes(BlockIo, DiskIo, RootSector * BlockSize + Done, Chunk, Zeros);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("ClearRootDirectory", Status);
      return Status;
    }
    Done += Chunk;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS WriteFat32Tables(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo,
                            const FAT32_BOOT_SECTOR *BootSector) {
  if (BlockIo == nullptr || DiskIo == nullptr || BootSector == nullptr) {
    TRACE_FAILURE("WriteFat32Tables", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  const UINTN FatBytes = static_cast<UINTN>(BootSector->FATSz32) * BootSector->BytesPerSector;
  if (FatBytes < sizeof(FAT32_FIRST_ENTRIES)) {
    TRACE_FAILURE("WriteFat32Tables", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER; // no room for the entries every FAT starts with
  }
  PoolPtr<UINT8> Fat = AllocateZeroed<UINT8>(FatBytes);
  if (!Fat) {
    TRACE_FAILURE("WriteFat32Tables", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  PutFirstEntries(Fat.get());
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT64 Copy = 0; Copy < BootSector->NumFATs && !EFI_ERROR(Status); Copy++) {
    const UINT64 Sector = BootSector->ReservedSectors + Copy * BootSector->FATSz32;
    Status = WriteDiskBytes(BlockIo, DiskIo, Sector * BlockSize, FatBytes, Fat.get());
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteFat32Tables", Status);
    return Status;
  }
  return ClearRootDirectory(BlockIo, DiskIo, BootSector, Fat.get(), FatBytes);
}
