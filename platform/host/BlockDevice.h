// Block devices of the simulated platform: a handle carrying Block I/O (with its media), Disk I/O
// and a device path, checked the way firmware checks each call (media id, media present, range,
// buffer size, write protection). A DiskDevice is a whole medium over a DiskStorage; a partition
// (PartitionDriver) is a window onto its parent's Disk I/O.
#pragma once

#include <memory>
#include <vector>

#include "platform/uefi/BlockIo.h"
#include "platform/uefi/DevicePath.h"
#include "DiskStorage.h"

namespace sim {

// A device path as bytes: Nodes followed by the end node.
std::vector<UINT8> MakeDevicePath(const std::vector<std::vector<UINT8>> &Nodes);
// Parent's nodes (without its end node), then Node, then the end node.
std::vector<UINT8> AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL *Parent, const std::vector<UINT8> &Node);
// A node of Type/SubType whose body is Body; the length field is filled in.
std::vector<UINT8> MakePathNode(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Body);

class BlockDevice {
public:
  BlockDevice(UINT32 BlockSize, UINT64 BlockCount, bool LogicalPartition);
  virtual ~BlockDevice();
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  // Installs the device path and Disk I/O, then Block I/O last, so whoever is notified of the
  // Block I/O finds the whole device; on a new handle.
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, std::vector<UINT8> DevicePath);
  EFI_STATUS Uninstall();
  EFI_HANDLE Handle() const { return Handle_; }
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath() const;

  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &BlockIo_.Protocol; }
  EFI_DISK_IO_PROTOCOL *DiskIo() { return &DiskIo_.Protocol; }
  UINT64 SizeInBytes() const { return (Media.LastBlock + 1) * Media.BlockSize; }

  // FlushBlocks answers Status from now on.
  void SetFlushStatus(EFI_STATUS Status) { FlushStatus_ = Status; }
  unsigned long FlushCount() const { return Flushes_; }
  // Writes that reached the medium's bytes through this device (Block I/O or Disk I/O).
  unsigned long WriteCount() const { return Writes_; }
  // The live device whose Block I/O this is; null for one the simulator did not make.
  static BlockDevice *FromBlockIo(const EFI_BLOCK_IO_PROTOCOL *BlockIo);

protected:
  // Byte access to the device; the range is checked by the callers.
  virtual EFI_STATUS ReadBytes(UINT64 Offset, UINTN Length, VOID *Buffer) = 0;
  virtual EFI_STATUS WriteBytes(UINT64 Offset, UINTN Length, const VOID *Buffer) = 0;
  virtual EFI_STATUS Flush() { return FlushStatus_; }

private:
  friend struct BlockDeviceCalls;
  EFI_STATUS CheckAccess(UINT32 MediaId, UINT64 Offset, UINTN Length, const VOID *Buffer, bool Writing) const;
  EFI_STATUS Access(UINT32 MediaId, UINT64 Offset, UINTN Length, VOID *Buffer, bool Writing);
  EFI_STATUS AccessBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Length, VOID *Buffer, bool Writing);

  struct BlockIoInstance {
    EFI_BLOCK_IO_PROTOCOL Protocol;
    BlockDevice *Device;
  };
  struct DiskIoInstance {
    EFI_DISK_IO_PROTOCOL Protocol;
    BlockDevice *Device;
  };
  BlockIoInstance BlockIo_{};
  DiskIoInstance DiskIo_{};
  std::vector<UINT8> Path_;
  EFI_BOOT_SERVICES *BootServices_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS FlushStatus_ = EFI_SUCCESS;
  unsigned long Flushes_ = 0;
  unsigned long Writes_ = 0;
};

// A whole medium over storage that it may share with no one else but its partitions.
class DiskDevice : public BlockDevice {
public:
  DiskDevice(std::shared_ptr<DiskStorage> Storage, UINT32 BlockSize);
  DiskStorage &Storage() const { return *Storage_; }
  const std::shared_ptr<DiskStorage> &SharedStorage() const { return Storage_; }

protected:
  EFI_STATUS ReadBytes(UINT64 Offset, UINTN Length, VOID *Buffer) override;
  EFI_STATUS WriteBytes(UINT64 Offset, UINTN Length, const VOID *Buffer) override;

private:
  std::shared_ptr<DiskStorage> Storage_;
};

// A disk over sparse storage with a vendor-defined hardware path, for tests that need a medium of
// a given geometry; Instance tells devices apart in their paths.
std::unique_ptr<DiskDevice> MakeSparseDisk(UINT32 BlockSize, UINT64 BlockCount);
std::vector<UINT8> VendorDiskPath(UINT32 Instance);

} // namespace sim
