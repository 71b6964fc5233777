/*
 * Walks a folder through one reused buffer: the opening call allocates it and reads the first
 * entry, and each later call overwrites it with the next. The position in the folder lives in the
 * Directory handle, so nothing else may read or reposition that handle during a walk. A read that
 * succeeds with size 0 marks the end.
 */
#include "RecoveryFiles.h"
#include "platform/lib/DebugTrace.h"

namespace {

// One entry into the buffer. The last character of the buffer is forced to NUL afterwards, so a
// name that fills the buffer without its terminator cannot lead a reader past the buffer's end.
EFI_STATUS ReadEntry(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO *Entry, UINTN *Size) {
  *Size = DirectoryEntryBufferSize;
  EFI_STATUS Status = Directory->Read(Directory, Size, Entry);
  reinterpret_cast<CHAR16 *>(Entry)[DirectoryEntryBufferSize / sizeof(CHAR16) - 1] = 0;
  return Status;
}

} // namespace

EFI_STATUS OpenDirectoryListing(EFI_FILE_PROTOCOL *Directory, PoolPtr<EFI_FILE_INFO> &Entry) {
  Entry.reset();
  EFI_STATUS Status = IsDirectory(Directory);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("OpenDirectoryListing", Status);
    return Status;
  }
  // Entry receives the buffer only after a successful first read; on every earlier return Buffer
  // frees it and Entry stays empty.
  PoolPtr<EFI_FILE_INFO> Buffer(static_cast<EFI_FILE_INFO *>(AllocateZeroPool(DirectoryEntryBufferSize)));
  if (!Buffer) {
    TRACE_FAILURE("OpenDirectoryListing", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  // A handle that was read before would otherwise continue from where that read stopped.
  Status = Directory->SetPosition(Directory, 0);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("OpenDirectoryListing", Status);
    return Status;
  }
  UINTN Size = 0;
  Status = ReadEntry(Directory, Buffer.get(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("OpenDirectoryListing", Status);
    return Status;
  }
  if (Size == 0) {
    return EFI_NOT_FOUND;
  }
  Entry = Move(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS ReadNextDirectoryEntry(EFI_FILE_PROTOCOL *Directory, PoolPtr<EFI_FILE_INFO> &Entry, BOOLEAN *End) {
  if (Directory == nullptr || !Entry || End == nullptr) {
    TRACE_FAILURE("ReadNextDirectoryEntry", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  *End = FALSE;
  UINTN Size = 0;
  EFI_STATUS Status = ReadEntry(Directory, Entry.get(), &Size);
  // A failed read leaves Entry holding its buffer and *End FALSE, so a loop must test the status
  // too.
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadNextDirectoryEntry", Status);
    return Status;
  }
  if (Size == 0) {
    Entry.reset();
    *End = TRUE;
  }
  return EFI_SUCCESS;
}
