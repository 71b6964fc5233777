/*
 * Simulates disks that UEFI code can use through Block I/O and Disk I/O, and builds the device
 * paths that identify them. A protocol call enters a static function in BlockDeviceCalls, which
 * recovers the BlockDevice from the protocol pointer. Block requests are turned into byte offsets
 * by AccessBlocks and then join the Disk I/O requests in Access, which checks them and calls
 * ReadBytes or WriteBytes. DiskDevice passes those on to its shared storage. Install publishes the
 * protocols on a new handle and Uninstall withdraws them; a set of live devices, kept by the
 * constructor and destructor, serves FromBlockIo.
 */
#include "BlockDevice.h"

#include <cstring>
#include <set>

#include "../lib/DevicePathLib.h"

namespace sim {

namespace {

// A vendor-defined hardware node that names the simulated disk controller.
constexpr EFI_GUID SimulatedDiskVendorGuid = {
    0x5f1b3c2a, 0x7d4e, 0x4c1a, {0x9b, 0x0e, 0x3a, 0x6d, 0x2f, 0x11, 0x84, 0xc7}};

} // namespace

std::vector<UINT8> MakePathNode(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Body) {
  const size_t Length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + Body.size();
  // The length covers the 4-byte header as well as the body and is stored low byte first. A
  // 20-byte body gives 24, stored as 0x18, 0x00. Only 16 bits are kept, so the whole node must
  // stay below 64 KiB.
  std::vector<UINT8> Node = {Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)};
  Node.insert(Node.end(), Body.begin(), Body.end());
  return Node;
}

// Joins the byte blocks as they are and adds the end node. A block may therefore hold several
// nodes, as AppendPathNode relies on, but none may contain an end node of its own.
std::vector<UINT8> MakeDevicePath(const std::vector<std::vector<UINT8>> &Nodes) {
  std::vector<UINT8> Path;
  for (const auto &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  const std::vector<UINT8> End = MakePathNode(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

std::vector<UINT8> AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL *Parent, const std::vector<UINT8> &Node) {
  std::vector<UINT8> Path;
  // Copies the parent's nodes up to its first end node, which is left out so that the new node can
  // follow. A null parent yields a path of just the new node and the end node.
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Parent; At != nullptr && At->Type != END_DEVICE_PATH_TYPE;) {
    const UINTN Length = DevicePathNodeLength(At);
    // A length below the header size could not move the walk past this node; zero would loop
    // forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break; // a broken parent path ends here
    }
    const auto *Bytes = reinterpret_cast<const UINT8 *>(At);
    Path.insert(Path.end(), Bytes, Bytes + Length);
    At = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Length);
  }
  return MakeDevicePath({Path, Node});
}

// The instance number is what tells two simulated disks apart, since the vendor GUID is the same
// for both. The body is 16 + 4 = 20 bytes, the node 24, and the path with its end node 28.
std::vector<UINT8> VendorDiskPath(UINT32 Instance) {
  std::vector<UINT8> Body(sizeof(EFI_GUID) + sizeof(UINT32));
  std::memcpy(Body.data(), &SimulatedDiskVendorGuid, sizeof(EFI_GUID));
  std::memcpy(Body.data() + sizeof(EFI_GUID), &Instance, sizeof(UINT32));
  return MakeDevicePath({MakePathNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Body)});
}

// The EFIAPI members: each finds its device through the instance the protocol sits in.
struct BlockDeviceCalls {
  static BlockDevice *Of(EFI_BLOCK_IO_PROTOCOL *This) {
    // The cast holds only while Protocol is the first member of the instance structure, so that
    // both share one address. It also trusts This to come from a BlockDevice; FromBlockIo is the
    // lookup for pointers of unknown origin.
    return reinterpret_cast<BlockDevice::BlockIoInstance *>(This)->Device;
  }
  static BlockDevice *Of(EFI_DISK_IO_PROTOCOL *This) {
    return reinterpret_cast<BlockDevice::DiskIoInstance *>(This)->Device;
  }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                      VOID *Buffer) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->AccessBlocks(MediaId, Lba, Size, Buffer, false);
  }
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                       VOID *Buffer) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->AccessBlocks(MediaId, Lba, Size, Buffer, true);
  }
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    BlockDevice *Device = Of(This);
    // Counted before the media test, so a flush that ends in EFI_NO_MEDIA is included.
    Device->Flushes_++;
    return Device->Media.MediaPresent ? Device->Flush() : EFI_NO_MEDIA;
  }
  static EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                                    VOID *Buffer) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->Access(MediaId, Offset, Size, Buffer, false);
  }
  static EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                                     VOID *Buffer) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->Access(MediaId, Offset, Size, Buffer, true);
  }
};

namespace {

std::set<BlockDevice *> &LiveDevices() {
  // Being a local static, the set is created by the first device's constructor if not earlier, and
  // so outlives devices that are themselves static.
  static std::set<BlockDevice *> Devices;
  return Devices;
}

} // namespace

BlockDevice::~BlockDevice() { LiveDevices().erase(this); }

// Compares addresses with the live devices and never reads through the argument, so a null or
// foreign pointer simply gives nullptr.
BlockDevice *BlockDevice::FromBlockIo(const EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  for (BlockDevice *Device : LiveDevices()) {
    if (&Device->BlockIo_.Protocol == BlockIo) {
      return Device;
    }
  }
  return nullptr;
}

BlockDevice::BlockDevice(UINT32 BlockSize, UINT64 BlockCount, bool LogicalPartition) {
  LiveDevices().insert(this);
  // Callers must pass this ID with each request; CheckAccess answers any other with
  // EFI_MEDIA_CHANGED.
  Media.MediaId = 1;
  Media.MediaPresent = TRUE;
  Media.LogicalPartition = LogicalPartition ? TRUE : FALSE;
  Media.BlockSize = BlockSize;
  Media.IoAlign = 0;
  // The number of the last block, not a count: 2048 blocks give 2047. BlockCount must be at least
  // 1.
  Media.LastBlock = BlockCount - 1;
  Media.LogicalBlocksPerPhysicalBlock = 1;
  BlockIo_.Protocol = EFI_BLOCK_IO_PROTOCOL{EFI_BLOCK_IO_PROTOCOL_REVISION2, &Media,
                                            BlockDeviceCalls::Reset,         BlockDeviceCalls::ReadBlocks,
                                            BlockDeviceCalls::WriteBlocks,   BlockDeviceCalls::FlushBlocks};
  // The back pointers let BlockDeviceCalls::Of get from a protocol to its device. They and the
  // Media pointer hold this object's address, so the object must not be moved or copied bytewise.
  BlockIo_.Device = this;
  DiskIo_.Protocol =
      EFI_DISK_IO_PROTOCOL{EFI_DISK_IO_PROTOCOL_REVISION, BlockDeviceCalls::ReadDisk, BlockDeviceCalls::WriteDisk};
  DiskIo_.Device = this;
}

const EFI_DEVICE_PATH_PROTOCOL *BlockDevice::DevicePath() const {
  return Path_.empty() ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path_.data());
}

// Puts all three protocols on one handle: the null handle makes the first call create it, and the
// later calls add to it. The interfaces point into this object, so it must stay alive until
// Uninstall.
EFI_STATUS BlockDevice::Install(EFI_BOOT_SERVICES *BootServices, std::vector<UINT8> DevicePath) {
  BootServices_ = BootServices;
  // The installed device path is this vector's own storage, so Path_ must not be changed while the
  // protocols are installed.
  Path_ = std::move(DevicePath);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, Path_.data());
  if (Status == EFI_SUCCESS) {
    Status =
        BootServices->InstallProtocolInterface(&Handle, &EFI_DISK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, DiskIo());
  }
  if (Status == EFI_SUCCESS) {
    Handle_ = Handle; // set before Block I/O appears, so notified drivers can find the device
    Status =
        BootServices->InstallProtocolInterface(&Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, BlockIo());
  }
  // Block I/O comes last, so after a failure there are at most the other two to remove. The
  // results are ignored because Disk I/O may be the one that was never installed.
  if (Status != EFI_SUCCESS && Handle != nullptr) {
    (void)BootServices->UninstallProtocolInterface(Handle, &EFI_DISK_IO_PROTOCOL_GUID, DiskIo());
    (void)BootServices->UninstallProtocolInterface(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path_.data());
    Handle_ = nullptr;
  }
  return Status;
}

EFI_STATUS BlockDevice::Uninstall() {
  if (Handle_ == nullptr) {
    return EFI_NOT_STARTED;
  }
  // Removal runs in the reverse order of Install. The status returned is that of Block I/O alone;
  // a second call finds no handle and gives EFI_NOT_STARTED.
  EFI_STATUS Status = BootServices_->UninstallProtocolInterface(Handle_, &EFI_BLOCK_IO_PROTOCOL_GUID, BlockIo());
  (void)BootServices_->UninstallProtocolInterface(Handle_, &EFI_DISK_IO_PROTOCOL_GUID, DiskIo());
  (void)BootServices_->UninstallProtocolInterface(Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path_.data());
  Handle_ = nullptr;
  return Status;
}

EFI_STATUS BlockDevice::CheckAccess(UINT32 MediaId, UINT64 Offset, UINTN Length, const VOID *Buffer,
                                    bool Writing) const {
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Writing && Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // The offset is tested first so that the subtraction cannot wrap, and Offset + Length is never
  // formed because it could overflow. On a device of 1048576 bytes, offset 1048064 leaves 512, so
  // a length of 1024 is refused. A null buffer passes only with length 0.
  if ((Buffer == nullptr && Length != 0) || Offset > SizeInBytes() || Length > SizeInBytes() - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::Access(UINT32 MediaId, UINT64 Offset, UINTN Length, VOID *Buffer, bool Writing) {
  EFI_STATUS Status = CheckAccess(MediaId, Offset, Length, Buffer, Writing);
  // An empty request still has to pass the checks, but it reaches neither the storage nor the
  // write counter.
  if (Status != EFI_SUCCESS || Length == 0) {
    return Status;
  }
  if (Writing) {
    // Counts write requests that passed the checks, whether or not WriteBytes then succeeds.
    Writes_++;
    return WriteBytes(Offset, Length, Buffer);
  }
  return ReadBytes(Offset, Length, Buffer);
}

EFI_STATUS BlockDevice::AccessBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Length, VOID *Buffer, bool Writing) {
  // Stricter than Access, which accepts a null buffer for an empty request.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested only for present media with a matching ID, so that a missing or changed medium is not
  // reported as a bad size. With 512-byte blocks, 1000 leaves a remainder of 488 and is refused.
  if (Media.MediaPresent && MediaId == Media.MediaId && Length % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Lba > Media.LastBlock) {
    return EFI_INVALID_PARAMETER;
  }
  // Lba has been bounded by now, so a huge block number cannot wrap the product into a valid
  // offset. Block 2047 of 512 bytes becomes offset 1048064; Access then checks that the length
  // fits.
  return Access(MediaId, Lba * Media.BlockSize, Length, Buffer, Writing);
}

// Base classes are initialised before members, so Storage is read for its size before it is moved
// into Storage_. The division drops a partial last block: 1000 bytes in blocks of 512 give one
// block.
DiskDevice::DiskDevice(std::shared_ptr<DiskStorage> Storage, UINT32 BlockSize)
    : BlockDevice(BlockSize, Storage->Size() / BlockSize, false), Storage_(std::move(Storage)) {}

// The range needs no test here when the call comes through Access, which has already checked it.
EFI_STATUS DiskDevice::ReadBytes(UINT64 Offset, UINTN Length, VOID *Buffer) {
  return Storage_->Read(Offset, Length, Buffer);
}

EFI_STATUS DiskDevice::WriteBytes(UINT64 Offset, UINTN Length, const VOID *Buffer) {
  return Storage_->Write(Offset, Length, Buffer);
}

// The product is computed in 64 bits because BlockCount is a UINT64, so disks beyond 4 GiB work.
// 512 x 2048 gives 1048576 bytes, from which the DiskDevice constructor derives 2048 blocks again.
std::unique_ptr<DiskDevice> MakeSparseDisk(UINT32 BlockSize, UINT64 BlockCount) {
  return std::make_unique<DiskDevice>(std::make_shared<SparseStorage>(BlockSize * BlockCount), BlockSize);
}

} // namespace sim
