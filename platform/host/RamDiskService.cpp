/*
 * Turns a creation request into an installed disk: the protocol call is led back to the service
 * object, the size is checked, pages are taken from the boot services, and a disk device is built
 * over them. Install has to run first, because it fills in the structure that the static entry
 * point casts back to. The scripted failures are one-shot and are used up on the way through
 * Create.
 */
#include "RamDiskService.h"

#include <cstring>
#include <utility>

namespace sim {

namespace {

// The virtual-disk type GUID the RAM-disk device path node carries.
constexpr EFI_GUID VirtualDiskGuid = {0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}};

// The range in the node is inclusive: 0x1000 bytes at 0x10000 give 0x10000 to 0x10FFF. Size must
// not be zero; Create refuses that earlier.
std::vector<UINT8> RamDiskPath(const UINT8 *Start, UINT64 Size, UINT16 Instance) {
  const UINT64 First = reinterpret_cast<uintptr_t>(Start);
  const UINT64 Last = First + Size - 1;
  std::vector<UINT8> Body(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  std::memcpy(Body.data(), &First, 8);
  std::memcpy(Body.data() + 8, &Last, 8);
  std::memcpy(Body.data() + 16, &VirtualDiskGuid, sizeof(EFI_GUID));
  std::memcpy(Body.data() + 32, &Instance, sizeof(Instance));
  return MakeDevicePath({MakePathNode(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, Body)});
}

} // namespace

struct RamDiskCalls {
  static EFI_STATUS EFIAPI CreateRamDisk(RAM_DISK_CREATE_PROTOCOL *This, UINT64 Size, EFI_HANDLE *DiskHandle) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The cast works because Protocol is the first member of Instance, so both share one address.
    return reinterpret_cast<RamDiskService::Instance *>(This)->Service->Create(Size, DiskHandle);
  }
};

RamDiskService::~RamDiskService() { RemoveAll(); }

EFI_STATUS RamDiskService::Install() {
  Instance_.Protocol.CreateRamDisk = RamDiskCalls::CreateRamDisk;
  Instance_.Service = this;
  return BootServices_->InstallProtocolInterface(&Handle_, &RAM_DISK_CREATE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                 &Instance_.Protocol);
}

std::shared_ptr<MemoryStorage> RamDiskService::TakePages(UINT64 Size, EFI_STATUS &Status) {
  const UINTN Pages = EfiSizeToPages(Size);
  EFI_PHYSICAL_ADDRESS Address = 0;
  Status = BootServices_->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address);
  if (Status != EFI_SUCCESS) {
    return nullptr;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(Address));
  if (StartZeroed_) {
    std::memset(Bytes, 0, Size);
  }
  // The release function holds a copy of the table pointer and not this, so storage that outlives
  // the service can still free its pages.
  EFI_BOOT_SERVICES *BootServices = BootServices_;
  return std::make_shared<MemoryStorage>(
      Bytes, Size, [BootServices, Address, Pages] { (void)BootServices->FreePages(Address, Pages); });
}

EFI_STATUS RamDiskService::Create(UINT64 Size, EFI_HANDLE *DiskHandle) {
  // Recorded before the checks, so refused sizes are listed too.
  Requested_.push_back(Size);
  if (DiskHandle == nullptr || Size == 0 || Size % BlockSize_ != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A request refused above leaves the scripted failure armed for the next one.
  if (EFI_STATUS Scripted = std::exchange(NextFailure_, EFI_SUCCESS); Scripted != EFI_SUCCESS) {
    return Scripted;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  std::shared_ptr<MemoryStorage> Storage = TakePages(Size, Status);
  if (!Storage) {
    return Status;
  }
  if (unsigned long Nth = std::exchange(NextDiskWriteFailure_, 0); Nth != 0) {
    Storage->FailWrite(Nth, NextDiskWriteStatus_);
  }
  auto Disk = std::make_unique<DiskDevice>(Storage, BlockSize_);
  // The instance number is the count of disks held, so it starts again at 0 after RemoveAll.
  Status = Disk->Install(BootServices_, RamDiskPath(Storage->Bytes(), Size, static_cast<UINT16>(Disks_.size())));
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  *DiskHandle = ReturnNull_ ? nullptr : Disk->Handle();
  Disks_.push_back(std::move(Disk));
  return EFI_SUCCESS;
}

void RamDiskService::RemoveAll() {
  for (auto &Disk : Disks_) {
    (void)Disk->Uninstall();
  }
  Disks_.clear();
}

} // namespace sim
