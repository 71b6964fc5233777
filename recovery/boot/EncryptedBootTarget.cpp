// Matching a load option to the disks it may boot from. Option paths come in many forms (full,
// hard-drive short form, legacy BBS with the device path after the BBS node), so a disk matches
// when the option runs through the same PCI functions and contains the disk's path as a run of
// nodes, rather than by a plain prefix.
#include "RecoveryBoot.h"

#include "platform/lib/BootManager.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType ? TRUE : FALSE;
}

BOOLEAN IsPciNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsNode(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP) && DevicePathNodeLength(Node) >= sizeof(PCI_DEVICE_PATH) ? TRUE
                                                                                                                : FALSE;
}

const EFI_DEVICE_PATH_PROTOCOL *NextPciNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  while (!IsDevicePathEnd(Node) && !IsPciNode(Node)) {
    Node = NextDevicePathNode(Node);
  }
  return IsDevicePathEnd(Node) ? nullptr : Node;
}

BOOLEAN PciNodesAgree(const EFI_DEVICE_PATH_PROTOCOL *Disk, const EFI_DEVICE_PATH_PROTOCOL *Option) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Disk; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (!IsPciNode(Node)) {
      continue;
    }
    Option = NextPciNode(Option);
    const auto *A = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
    const auto *B = reinterpret_cast<const PCI_DEVICE_PATH *>(Option);
    if (B == nullptr || A->Device != B->Device || A->Function != B->Function) {
      return FALSE;
    }
    Option = NextDevicePathNode(Option);
  }
  return TRUE;
}

// Equal bytes starting at a node boundary of Option parse as equal nodes, so comparing Disk's
// bytes at each boundary compares whole nodes.
BOOLEAN ContainsRun(const EFI_DEVICE_PATH_PROTOCOL *Disk, const EFI_DEVICE_PATH_PROTOCOL *Option) {
  const UINTN DiskBody = GetDevicePathSize(Disk) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const UINTN OptionBody = GetDevicePathSize(Option) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const auto *Start = reinterpret_cast<const UINT8 *>(Option);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Option;; Node = NextDevicePathNode(Node)) {
    const UINTN Offset = static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) - Start);
    if (OptionBody - Offset < DiskBody) {
      return FALSE;
    }
    if (CompareMem(Node, Disk, DiskBody) == 0) {
      return TRUE;
    }
    if (IsDevicePathEnd(Node)) {
      return FALSE;
    }
  }
}

// A copy of the handle's path cut at its first hard-drive node: the disk a partition lies on.
EFI_DEVICE_PATH_PROTOCOL *DiskPartOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Path);
  if (Copy == nullptr) {
    return nullptr;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Copy; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
      SetDevicePathEndNode(Node);
      break;
    }
  }
  return Copy;
}

// The option's path as the disks are compared with it. A hard-drive short form is expanded once,
// on first use, and the expansion is kept for every handle after.
class OptionPath {
public:
  explicit OptionPath(const EFI_DEVICE_PATH_PROTOCOL *Path) : Path_(Path) {}
  const EFI_DEVICE_PATH_PROTOCOL *Expanded() {
    if (!Tried_) {
      Tried_ = TRUE;
      if (IsNode(Path_, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
        Expanded_.reset(ExpandHardDrivePath(Path_));
      }
    }
    return Expanded_ ? Expanded_.get() : Path_;
  }

private:
  const EFI_DEVICE_PATH_PROTOCOL *Path_;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded_;
  BOOLEAN Tried_ = FALSE;
};

BOOLEAN PointsTo(const EFI_DEVICE_PATH_PROTOCOL *HandlePath, OptionPath &Option, const EFI_DEVICE_PATH_PROTOCOL *Raw) {
  if (IsNode(Raw, BBS_DEVICE_PATH, BBS_BBS_DP)) {
    return PathsShareDevice(HandlePath, NextDevicePathNode(Raw));
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Disk(DiskPartOf(HandlePath));
  return Disk && PathsShareDevice(Disk.get(), Option.Expanded()) ? TRUE : FALSE;
}

BOOLEAN IsFixedBitLockerDisk(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface))) {
    return FALSE;
  }
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  return !BlockIo->Media->RemovableMedia && HasBitLockerVolume(BlockIo) ? TRUE : FALSE;
}

} // namespace

BOOLEAN PathsShareDevice(const EFI_DEVICE_PATH_PROTOCOL *DiskPath, const EFI_DEVICE_PATH_PROTOCOL *OptionPath) {
  if (!IsDevicePathValid(DiskPath, 0) || !IsDevicePathValid(OptionPath, 0)) {
    return FALSE;
  }
  return PciNodesAgree(DiskPath, OptionPath) && ContainsRun(DiskPath, OptionPath) ? TRUE : FALSE;
}

BOOLEAN IsEncryptedBootTarget(const LoadOption *Option) {
  if (Option == nullptr || !IsDevicePathValid(Option->FilePath, 0)) {
    return FALSE;
  }
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out())) ||
      Count == 0) {
    return FALSE;
  }
  OptionPath Path(Option->FilePath);
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *HandlePath = DevicePathFromHandle(Handles[Index]);
    if (HandlePath != nullptr && PointsTo(HandlePath, Path, Option->FilePath) && IsFixedBitLockerDisk(Handles[Index])) {
      return TRUE;
    }
  }
  return FALSE;
}
