// Re-probing a device after its partition table or file system was written underneath the
// drivers that had already read it.
#include "RecoveryDiskInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"

EFI_STATUS RefreshBlockDevice(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  if (Handle == nullptr || BlockIo == nullptr) {
    TRACE_FAILURE("RefreshBlockDevice", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = BlockIo->FlushBlocks(BlockIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("RefreshBlockDevice", Status);
    return Status;
  }
  // Reinstalling the same interface is how firmware tells the drivers bound to a device that
  // what they read from it is stale: they let go and bind again.
  Status = gBS->ReinstallProtocolInterface(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, BlockIo, BlockIo);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("RefreshBlockDevice", Status);
  }
  return Status;
}
