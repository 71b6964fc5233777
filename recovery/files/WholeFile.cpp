#include "RecoveryFiles.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"

namespace {

inline constexpr UINT64 OpenRead = EFI_FILE_MODE_READ;
inline constexpr UINT64 OpenCreateReadWrite = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The callers of the write count a full volume as running out of room for the recovery image.
EFI_STATUS MapVolumeFull(EFI_STATUS Status) { return Status == EFI_VOLUME_FULL ? EFI_OUT_OF_RESOURCES : Status; }

// An existing file that was longer keeps no tail of its old contents behind the new data.
EFI_STATUS CutToSize(EFI_FILE_PROTOCOL *File, UINT64 Size) {
  PoolPtr<EFI_FILE_INFO> Info = GetFileInfo(File);
  if (!Info) {
    TRACE_FAILURE("CutToSize", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  if (Info->FileSize <= Size) {
    return EFI_SUCCESS;
  }
  Info->FileSize = Size;
  EFI_STATUS Status = File->SetInfo(File, &EFI_FILE_INFO_ID, Info->Size, Info.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CutToSize", Status);
  }
  return Status;
}

} // namespace

EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *Directory, const CHAR16 *FileName, VOID **Buffer, UINTN *Size,
                         UINTN MaximumSize) {
  if (Directory == nullptr || FileName == nullptr || Buffer == nullptr || Size == nullptr) {
    TRACE_FAILURE("ReadWholeFile", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (*Buffer != nullptr) {
    TRACE_FAILURE("ReadWholeFile", EFI_BAD_BUFFER_SIZE);
    return EFI_BAD_BUFFER_SIZE;
  }
  FileHandle File;
  EFI_STATUS Status = Directory->Open(Directory, File.out(), FileName, OpenRead, 0);
  if (EFI_ERROR(Status)) {
    (void)File.release();
    TRACE_FAILURE("ReadWholeFile", Status);
    return Status;
  }
  UINT64 FileSize = 0;
  Status = GetFileSize(File.get(), &FileSize);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadWholeFile", Status);
    return Status;
  }
  if (MaximumSize != 0 && FileSize > MaximumSize) {
    TRACE_FAILURE("ReadWholeFile", EFI_LOAD_ERROR);
    return EFI_LOAD_ERROR;
  }
  if (FileSize == 0) {
    TRACE_FAILURE("ReadWholeFile", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(FileSize)));
  if (!Data) {
    TRACE_FAILURE("ReadWholeFile", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = FileSize;
  Status = File->Read(File.get(), &ReadSize, Data.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadWholeFile", Status);
    return Status;
  }
  // Fewer bytes than the file holds would hand the caller a buffer whose end was never filled.
  if (ReadSize != FileSize) {
    TRACE_FAILURE("ReadWholeFile", EFI_END_OF_FILE);
    return EFI_END_OF_FILE;
  }
  *Buffer = Data.release();
  *Size = ReadSize;
  return EFI_SUCCESS;
}

EFI_STATUS WriteWholeFile(EFI_FILE_PROTOCOL *Directory, const CHAR16 *FileName, const VOID *Data, UINTN Size) {
  if (Directory == nullptr || FileName == nullptr || Data == nullptr || Size == 0) {
    TRACE_FAILURE("WriteWholeFile", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  FileHandle File;
  EFI_STATUS Status = Directory->Open(Directory, File.out(), FileName, OpenCreateReadWrite, 0);
  if (EFI_ERROR(Status)) {
    (void)File.release();
    TRACE_FAILURE("WriteWholeFile", Status); // the volume's own status, before it is mapped
    return MapVolumeFull(Status);
  }
  Status = File->SetPosition(File.get(), 0);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteWholeFile", Status);
    return Status;
  }
  UINTN Written = Size;
  Status = File->Write(File.get(), &Written, Data);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteWholeFile", Status);
    return MapVolumeFull(Status);
  }
  // A write that reports success for part of the data has still lost the rest.
  if (Written != Size) {
    TRACE_FAILURE("WriteWholeFile", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  Status = CutToSize(File.get(), Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteWholeFile", Status);
    return Status;
  }
  return File->Flush(File.get());
}
