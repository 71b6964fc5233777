// The one call the recovery run makes: a new RAM disk, partitioned and formatted, handed back as
// the handle of its "os_boot" partition.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/services/RamDiskCreate.h"
#include "platform/lib/Globals.h"
#include "platform/lib/ServiceLookup.h"

// The steps depend on each other in this order, and the first failure ends the run with its
// status. The caller's handle is written only after formatting succeeds, so an error leaves it
// untouched.
EFI_STATUS PrepareRecoveryDisk(EFI_HANDLE *PartitionHandle) {
  if (PartitionHandle == nullptr) {
    TRACE_FAILURE("PrepareRecoveryDisk", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  RAM_DISK_CREATE_PROTOCOL *RamDisk = nullptr;
  EFI_STATUS Status = LocateService(&RamDisk);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PrepareRecoveryDisk", Status);
    return Status;
  }
  EFI_HANDLE DiskHandle = nullptr;
  Status = RamDisk->CreateRamDisk(RamDisk, RECOVERY_DISK_SIZE, &DiskHandle);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PrepareRecoveryDisk", Status);
    return Status;
  }
  // A success status without a handle still counts as failure, since the later steps have no disk
  // to open.
  if (DiskHandle == nullptr) {
    TRACE_FAILURE("PrepareRecoveryDisk", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // AddRecoveryPartition edits an existing table, so an empty one has to be on the disk first.
  Status = WriteEmptyGpt(DiskHandle);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PrepareRecoveryDisk", Status);
    return Status;
  }
  // Kept local so that a partition whose formatting fails is not handed to the caller.
  EFI_HANDLE Partition = nullptr;
  Status = AddRecoveryPartition(DiskHandle, &Partition);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PrepareRecoveryDisk", Status);
    return Status;
  }
  Status = FormatFat32Partition(Partition);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PrepareRecoveryDisk", Status);
    return Status;
  }
  *PartitionHandle = Partition;
  return Status;
}
