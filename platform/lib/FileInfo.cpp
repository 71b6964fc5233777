#include "FileInfo.h"

#include "Owners.h"

EFI_FILE_INFO *QueryFileInfo(EFI_FILE_PROTOCOL *File, UINTN InitialSize) {
  UINTN Size = Max(InitialSize, SIZE_OF_EFI_FILE_INFO);
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocateZeroPool(Size)));
  if (!Info) {
    return nullptr;
  }
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info.get());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Asked once more with the size the file system named; a second refusal is a failure.
    Info.reset(static_cast<EFI_FILE_INFO *>(AllocateZeroPool(Size)));
    if (!Info) {
      return nullptr;
    }
    Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info.get());
  }
  if (EFI_ERROR(Status) || Size < SIZE_OF_EFI_FILE_INFO) {
    return nullptr;
  }
  return Info.release();
}
