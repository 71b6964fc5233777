// Finding the recovery partition among the block devices the partition driver made: a logical
// partition whose device path ends in a GPT hard-drive node carrying RecoveryPartitionGuid.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

BOOLEAN IsRecoveryPartitionNode(const HARDDRIVE_DEVICE_PATH *Node) {
  return Node->MBRType == MBR_TYPE_EFI_PARTITION_TABLE_HEADER && Node->SignatureType == SIGNATURE_TYPE_GUID &&
                 CompareMem(Node->Signature, &RecoveryPartitionGuid, sizeof(Node->Signature)) == 0
             ? TRUE
             : FALSE;
}

// EFI_SUCCESS with *Matches set, or the status that ends the search.
EFI_STATUS CheckCandidate(EFI_HANDLE Handle, BOOLEAN *Matches) {
  *Matches = FALSE;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(Handle, &BlockIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CheckCandidate", Status);
    return Status;
  }
  if (!BlockIo->Media->MediaPresent || !BlockIo->Media->LogicalPartition) {
    return EFI_SUCCESS;
  }
  PoolPtr<HARDDRIVE_DEVICE_PATH> Node;
  Status = GetHardDriveNode(Handle, Node.out());
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  // Any other failure means the handle has no hard-drive node, which is simply not a match.
  *Matches = !EFI_ERROR(Status) && IsRecoveryPartitionNode(Node.get()) ? TRUE : FALSE;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS GetHardDriveNode(EFI_HANDLE Handle, HARDDRIVE_DEVICE_PATH **Node) {
  if (Handle == nullptr || Node == nullptr || *Node != nullptr) {
    TRACE_FAILURE("GetHardDriveNode", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Path),
                                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The path was built by another driver; a node shorter than the fields read from it is not a
  // hard-drive node this code can use.
  if (!IsDevicePathValid(Path, 0)) {
    return EFI_NOT_FOUND;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(Path);
  if (Last == nullptr || DevicePathType(Last) != MEDIA_DEVICE_PATH || DevicePathSubType(Last) != MEDIA_HARDDRIVE_DP ||
      DevicePathNodeLength(Last) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  *Node = static_cast<HARDDRIVE_DEVICE_PATH *>(AllocateCopyPool(DevicePathNodeLength(Last), Last));
  return *Node != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FindRecoveryPartition(EFI_HANDLE *PartitionHandle) {
  if (PartitionHandle == nullptr) {
    TRACE_FAILURE("FindRecoveryPartition", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FindRecoveryPartition", Status);
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOLEAN Matches = FALSE;
    Status = CheckCandidate(Handles[Index], &Matches);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("FindRecoveryPartition", Status);
      return Status;
    }
    if (Matches) {
      *PartitionHandle = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  TRACE_FAILURE("FindRecoveryPartition", EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}
