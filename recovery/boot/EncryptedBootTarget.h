// Whether a load option boots from a fixed disk that holds a BitLocker volume: the boot sequence
// treats such a target differently, so the answer comes from the disk's own sectors.
#pragma once

#include "LoadOption.h"
#include "platform/uefi/BlockIo.h"

// The signature a BitLocker volume's boot sector carries at offset 3.
inline constexpr CHAR8 BITLOCKER_SIGNATURE[] = "-FVE-FS-";
inline constexpr UINTN BITLOCKER_SIGNATURE_OFFSET = 3;
inline constexpr UINTN BITLOCKER_SECTOR_SIZE = 512;

// TRUE when a non-removable Block I/O device that Option's path points to holds a BitLocker
// volume.
BOOLEAN IsEncryptedBootTarget(const LoadOption *Option);

// TRUE when every PCI node of DiskPath matches, in order, the next PCI node of OptionPath by
// device and function, and DiskPath's nodes appear as one contiguous run in OptionPath.
BOOLEAN PathsShareDevice(const EFI_DEVICE_PATH_PROTOCOL *DiskPath, const EFI_DEVICE_PATH_PROTOCOL *OptionPath);

// TRUE when sector 0 or the first sector of one of the four primary partitions of the disk
// carries the BitLocker boot-sector signature. A sector that cannot be read carries none.
BOOLEAN HasBitLockerVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo);

// Sector holds BITLOCKER_SECTOR_SIZE bytes.
BOOLEAN IsBitLockerBootSector(const UINT8 *Sector);
