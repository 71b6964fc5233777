/*
 * Opens a volume's root folder and reads file-information records. IsDirectory and GetFileSize
 * both take their answer from GetFileInfo, which asks for the record's size, allocates that much
 * and reads again. Failures there come back as an empty owner, which each of the two turns into
 * its own status.
 */
#include "RecoveryFiles.h"
#include "platform/lib/DebugTrace.h"

FileHandle OpenVolumeRoot(EFI_HANDLE Handle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status) || FileSystem == nullptr) {
    return FileHandle();
  }
  FileHandle Root;
  Status = FileSystem->OpenVolume(FileSystem, Root.out());
  if (EFI_ERROR(Status)) {
    (void)Root.release(); // nothing was opened, whatever the out-pointer holds
    return FileHandle();
  }
  return Root;
}

PoolPtr<EFI_FILE_INFO> GetFileInfo(EFI_FILE_PROTOCOL *File) {
  if (File == nullptr) {
    return PoolPtr<EFI_FILE_INFO>();
  }
  // The first call only asks for the size; a file system that answers anything else is not
  // telling us how big the record is.
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, nullptr);
  // A size below the fixed part of the record is refused too, since callers read Attribute and
  // FileSize straight from the buffer.
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_INFO) {
    return PoolPtr<EFI_FILE_INFO>();
  }
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocateZeroPool(Size)));
  if (!Info) {
    return Info;
  }
  Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info.get());
  if (EFI_ERROR(Status)) {
    // Dropping the buffer keeps a failed read from passing for a zeroed record, which would look
    // like an empty plain file.
    Info.reset();
  }
  return Info;
}

EFI_STATUS IsDirectory(EFI_FILE_PROTOCOL *File) {
  PoolPtr<EFI_FILE_INFO> Info = GetFileInfo(File);
  if (!Info) {
    TRACE_FAILURE("IsDirectory", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // EFI_NOT_FOUND is an answer here, not a failure, so it is not traced.
  return (Info->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS GetFileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size) {
  if (Size == nullptr) {
    TRACE_FAILURE("GetFileSize", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<EFI_FILE_INFO> Info = GetFileInfo(File);
  if (!Info) {
    TRACE_FAILURE("GetFileSize", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}
