/*
 * Builds load option records that own pool copies of everything they point to, and frees them
 * again singly or as an array. Callers can therefore drop their inputs, such as a variable's
 * buffer, as soon as InitLoadOption returns. It zeroes the record without freeing it, so one
 * already filled must go through FreeLoadOption first or its buffers leak.
 */
#include "RecoveryBoot.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"

EFI_STATUS InitLoadOption(LoadOption *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                          const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const UINT8 *OptionalData, UINT32 OptionalDataSize, const UINT8 *VendorBytes) {
  if (Option == nullptr) {
    TRACE_FAILURE("InitLoadOption", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Cleared first, so a record that failed to build can still be freed like any other.
  ZeroMem(Option, sizeof(*Option));
  if (Description == nullptr || FilePath == nullptr || !IsDevicePathValid(FilePath, 0) ||
      (OptionalData == nullptr) != (OptionalDataSize == 0)) {
    TRACE_FAILURE("InitLoadOption", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }

  // The copies stay with local owners until all have succeeded, so an early return frees them and
  // leaves the record zeroed.
  PoolPtr<CHAR16> DescriptionCopy(StrDuplicate(Description));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> PathCopy(DuplicateDevicePath(FilePath));
  PoolPtr<UINT8> DataCopy;
  if (OptionalData != nullptr) {
    DataCopy.reset(static_cast<UINT8 *>(AllocateCopyPool(OptionalDataSize, OptionalData)));
  }
  // A null DataCopy counts as a failed allocation only when there was data to copy.
  if (!DescriptionCopy || !PathCopy || (OptionalData != nullptr && !DataCopy)) {
    TRACE_FAILURE("InitLoadOption", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }

  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = DescriptionCopy.release();
  Option->FilePath = PathCopy.release();
  Option->OptionalData = DataCopy.release();
  Option->OptionalDataSize = OptionalDataSize;
  // Without vendor bytes the flags stay 0 from the clearing above. The bytes may sit at any
  // address, behind parts of varying length, hence the unaligned read.
  if (VendorBytes != nullptr) {
    Option->VendorFlags = ReadUnaligned32(VendorBytes);
  }
  Option->VendorTag = KX_VENDOR_TAG;
  return EFI_SUCCESS;
}

// ScopedLoadOption calls this even for a record never filled, whose pointers are all null.
VOID FreeLoadOption(LoadOption *Option) {
  if (Option == nullptr) {
    return;
  }
  FreeAndClear(Option->Description);
  FreeAndClear(Option->FilePath);
  FreeAndClear(Option->OptionalData);
  Option->OptionalDataSize = 0;
  FreeAndClear(Option->ExitData);
  Option->ExitDataSize = 0;
}

VOID FreeLoadOptions(LoadOption *&Options, UINTN Count) {
  if (Options == nullptr) {
    return;
  }
  // The records go before the array, which holds the only pointers to their buffers.
  for (UINTN Index = 0; Index < Count; Index++) {
    FreeLoadOption(&Options[Index]);
  }
  FreeAndClear(Options);
}
