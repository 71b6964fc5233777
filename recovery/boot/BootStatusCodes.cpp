#include "RecoveryBootInternal.h"

#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"

namespace {

// The extended data of a failed variable write: what was written and why it failed, so a status
// code listener can tell which variable the platform could not keep.
#pragma pack(push, 1)
struct VariableErrorData {
  EFI_STATUS_CODE_DATA Header;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINT64 NameSize;
  UINT64 DataSize;
  EFI_STATUS SetStatus;
  // the name with its terminator, then the data
};
#pragma pack(pop)
static_assert(sizeof(VariableErrorData) == 64);
static_assert(offsetof(VariableErrorData, VendorGuid) == 20);
static_assert(offsetof(VariableErrorData, SetStatus) == 56);

inline constexpr EFI_GUID VARIABLE_ERROR_DATA_GUID = {
    0x3a2f1c67, 0x0d5e, 0x4b8e, {0x9a, 0x41, 0x6c, 0x2e, 0x7b, 0x13, 0xd0, 0x58}};

} // namespace

VOID ReportBootStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  auto *StatusCode = LocateService<EFI_STATUS_CODE_PROTOCOL>();
  if (StatusCode != nullptr) {
    (VOID) StatusCode->ReportStatusCode(Type, Value, 0, &BOOT_STATUS_CODE_CALLER_ID, nullptr);
  }
}

VOID ReportVariableError(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data,
                         EFI_STATUS SetStatus) {
  auto *StatusCode = LocateService<EFI_STATUS_CODE_PROTOCOL>();
  if (StatusCode == nullptr) {
    return;
  }
  const UINTN NameSize = StrSize(Name);
  // The record's size field has 16 bits: a variable too large for it is reported without its data.
  if (sizeof(VariableErrorData) - sizeof(EFI_STATUS_CODE_DATA) + NameSize + DataSize > 0xFFFF) {
    DataSize = 0;
  }
  const UINTN Total = sizeof(VariableErrorData) + NameSize + DataSize;
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocateZeroPool(Total)));
  if (!Buffer) {
    (VOID) StatusCode->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, BOOT_CODE_VARIABLE_ERROR, 0,
                                        &BOOT_STATUS_CODE_CALLER_ID, nullptr);
    return;
  }
  auto *Record = reinterpret_cast<VariableErrorData *>(Buffer.get());
  Record->Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Record->Header.Size = static_cast<UINT16>(Total - sizeof(EFI_STATUS_CODE_DATA));
  Record->Header.Type = VARIABLE_ERROR_DATA_GUID;
  Record->VendorGuid = *Guid;
  Record->Attributes = Attributes;
  Record->NameSize = NameSize;
  Record->DataSize = DataSize;
  Record->SetStatus = SetStatus;
  CopyMem(Buffer.get() + sizeof(VariableErrorData), Name, NameSize);
  if (DataSize != 0) {
    CopyMem(Buffer.get() + sizeof(VariableErrorData) + NameSize, Data, DataSize);
  }
  (VOID) StatusCode->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, BOOT_CODE_VARIABLE_ERROR, 0,
                                      &BOOT_STATUS_CODE_CALLER_ID, &Record->Header);
}
