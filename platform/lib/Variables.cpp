/*
 * Reads UEFI variables through the runtime services. ReadVariable asks for the size first and then
 * reads into a pool buffer of that size; ReadGlobalVariable and ReadPlatformLanguage build on it.
 * ReadFixedSizeVariable needs no probe and reads straight into the caller's record.
 */
#include "Variables.h"

#include "Globals.h"
#include "Memory.h"
#include "Owners.h"
#include "platform/lib/DebugTrace.h"

EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size) {
  if (Name == nullptr || Guid == nullptr || Buffer == nullptr || Size == nullptr || *Buffer != nullptr) {
    TRACE_FAILURE("ReadVariable", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  *Size = 0;
  // A probe with a real (empty) buffer: firmware answers a zero-sized probe of an existing
  // variable with its size, and an empty variable, which no store should hold, with success.
  UINT8 Probe = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &Needed, &Probe);
  if (Status == EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(Needed)));
  if (!Data) {
    TRACE_FAILURE("ReadVariable", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  // The second call reports its own size, which may be smaller if the variable changed since the
  // probe. One that has grown fails here, and Data frees the buffer.
  UINTN Read = Needed;
  Status = gRT->GetVariable(Name, Guid, nullptr, &Read, Data.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadVariable", Status);
    return Status;
  }
  *Buffer = Data.release();
  *Size = Read;
  return EFI_SUCCESS;
}

EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, VOID **Buffer, UINTN *Size) {
  return ReadVariable(Name, &EFI_GLOBAL_VARIABLE, Buffer, Size);
}

EFI_STATUS ReadFixedSizeVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Record, UINTN Size) {
  if (Name == nullptr || Guid == nullptr || Record == nullptr || Size == 0) {
    TRACE_FAILURE("ReadFixedSizeVariable", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINTN Read = Size;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &Read, Record);
  // GetVariable sets Read to the stored size, so a 4-byte variable read into an 8-byte record
  // succeeds with Read 4 and is refused here.
  if (!EFI_ERROR(Status) && Read != Size) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  if (EFI_ERROR(Status)) {
    ZeroMem(Record, Size);
  }
  return Status;
}

CHAR8 *ReadPlatformLanguage() {
  PoolPtr<UINT8> Value;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariable(u"PlatformLang", Value.outVoid(), &Size))) {
    return nullptr;
  }
  // The extra byte stays zero: "en-US" stored as 5 bytes becomes a 6-byte terminated string.
  auto *Language = static_cast<CHAR8 *>(AllocateZeroPool(Size + 1));
  if (Language != nullptr) {
    CopyMem(Language, Value.get(), Size);
  }
  return Language;
}
