// Hard-drive short forms: a load option that starts with a partition node names the partition by
// its signature and number, wherever the disk sits now.
#include "platform/uefi/BlockIo.h"
#include "BootManager.h"
#include "DevicePathLib.h"
#include "Globals.h"
#include "HardDrivePathCache.h"
#include "Memory.h"
#include "Owners.h"

namespace {

BOOLEAN IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsDevicePathNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH));
}

// An MBR signature is the disk's 32-bit id in the first four bytes; only a GUID uses all sixteen.
// A node without a signature names nothing we could find again.
BOOLEAN SamePartition(const EFI_DEVICE_PATH_PROTOCOL *Wanted, const EFI_DEVICE_PATH_PROTOCOL *Candidate) {
  if (!IsHardDriveNode(Wanted) || !IsHardDriveNode(Candidate)) {
    return FALSE;
  }
  const auto *A = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Wanted);
  const auto *B = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Candidate);
  UINTN SignatureSize = 0;
  if (A->SignatureType == SIGNATURE_TYPE_MBR) {
    SignatureSize = sizeof(UINT32);
  } else if (A->SignatureType == SIGNATURE_TYPE_GUID) {
    SignatureSize = sizeof(A->Signature);
  } else {
    return FALSE;
  }
  return A->SignatureType == B->SignatureType && A->PartitionNumber == B->PartitionNumber &&
                 CompareMem(A->Signature, B->Signature, SignatureSize) == 0
             ? TRUE
             : FALSE;
}

// The partition a cached path names is still there when, once connected, a Block I/O handle
// carries exactly that path.
BOOLEAN PartitionPresent(const EFI_DEVICE_PATH_PROTOCOL *PartitionPath) {
  (VOID) ConnectDevicePath(PartitionPath);
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(PartitionPath);
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Handle)) &&
                 IsDevicePathEnd(Remaining)
             ? TRUE
             : FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *FromCache(const EFI_DEVICE_PATH_PROTOCOL *HardDriveNode) {
  HardDrivePathCache Cache;
  Cache.Load();
  for (UINTN Index = 0; Index < Cache.Count(); Index++) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Cached(Cache.CopyPath(Index));
    if (!Cached || !SamePartition(HardDriveNode, LastDevicePathNode(Cached.get()))) {
      continue;
    }
    if (!PartitionPresent(Cached.get())) {
      HardDrivePathCache::Update(nullptr, Cached.get()); // the disk moved or went away
      continue;
    }
    if (Index != 0) {
      HardDrivePathCache::Update(Cached.get(), nullptr);
    }
    return Cached.release();
  }
  return nullptr;
}

// A partition's own handle is the one whose path ends in its hard-drive node.
EFI_DEVICE_PATH_PROTOCOL *FromScan(const EFI_DEVICE_PATH_PROTOCOL *HardDriveNode) {
  ConnectAllControllers();
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out()))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    if (SamePartition(HardDriveNode, LastDevicePathNode(Path))) {
      EFI_DEVICE_PATH_PROTOCOL *Found = DuplicateDevicePath(Path);
      if (Found != nullptr) {
        HardDrivePathCache::Update(Found, nullptr);
      }
      return Found;
    }
  }
  return nullptr;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0) || !IsHardDriveNode(Path)) {
    return nullptr;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Partition(FromCache(Path));
  if (!Partition) {
    Partition.reset(FromScan(Path));
  }
  if (!Partition) {
    return nullptr;
  }
  return AppendDevicePath(Partition.get(), NextDevicePathNode(Path));
}
