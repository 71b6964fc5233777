/*
 * Thin wrappers that turn a handle into Block I/O and Disk I/O interfaces and pass byte ranges on
 * to Disk I/O. Both interfaces of a transfer must come from the same handle, since one supplies
 * the media id and the other moves the bytes.
 */
#include "RecoveryDiskInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"

namespace {

EFI_STATUS OpenByHandle(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Handle == nullptr) {
    TRACE_FAILURE("OpenByHandle", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // A by-handle open needs no matching CloseProtocol, so callers just drop the pointer.
  EFI_STATUS Status =
      gBS->OpenProtocol(Handle, Protocol, Interface, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("OpenByHandle", Status);
  }
  return Status;
}

} // namespace

EFI_STATUS OpenBlockIo(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  return OpenByHandle(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(BlockIo));
}

EFI_STATUS OpenDiskIo(EFI_HANDLE Handle, EFI_DISK_IO_PROTOCOL **DiskIo) {
  return OpenByHandle(Handle, &EFI_DISK_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(DiskIo));
}

EFI_STATUS ReadDiskBytes(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT64 Offset, UINTN Size,
                         VOID *Buffer) {
  // Offset counts bytes, not blocks: block 2 of a disk with 512-byte blocks is offset 1024.
  return DiskIo->ReadDisk(DiskIo, BlockIo->Media->MediaId, Offset, Size, Buffer);
}

EFI_STATUS WriteDiskBytes(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT64 Offset, UINTN Size,
                          const VOID *Buffer) {
  // WriteDisk takes a non-const pointer for data it only reads, hence the cast.
  return DiskIo->WriteDisk(DiskIo, BlockIo->Media->MediaId, Offset, Size, const_cast<VOID *>(Buffer));
}
