
#include "RecoveryBootInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Variables.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"

namespace {

constexpr UINTN OPTION_NUMBER_COUNT = LOAD_OPTION_NUMBER_MAX + 1;

// BootOrder as read; an absent BootOrder lists nothing. An odd trailing byte is no entry.
struct BootOrderList {
  PoolPtr<UINT8> Data;
  UINTN Count = 0;
  UINT16 operator[](UINTN Index) const { return ReadUnaligned16(Data.get() + Index * sizeof(UINT16)); }
};

EFI_STATUS ReadBootOrder(BootOrderList &List) {
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariable(EFI_BOOT_ORDER_VARIABLE_NAME, List.Data.outVoid(), &Size);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  List.Count = Size / sizeof(UINT16);
  return Status;
}

// A missing or malformed variable is the option's own fault; anything else (no memory, a device
// error) says nothing about it, and dropping its number then would lose a good option.
BOOLEAN IsOptionsOwnFailure(EFI_STATUS Status) {
  return Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER ? TRUE : FALSE;
}

// Marks Number in a bitmap of all 65536 option numbers.
VOID MarkNumber(UINT8 *Taken, UINT16 Number) { Taken[Number / 8] |= static_cast<UINT8>(1u << (Number % 8)); }
BOOLEAN IsTaken(const UINT8 *Taken, UINTN Number) { return (Taken[Number / 8] >> (Number % 8)) & 1; }

EFI_STATUS MarkBootNext(UINT8 *Taken) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME, Data.outVoid(), &Size);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status) && Size >= sizeof(UINT16)) {
    MarkNumber(Taken, ReadUnaligned16(Data.get()));
  }
  return Status;
}

// The stored path matches over the whole length of the reference, which must not reach past the
// end of a shorter stored path.
BOOLEAN PathCoversReference(const EFI_DEVICE_PATH_PROTOCOL *Stored, const EFI_DEVICE_PATH_PROTOCOL *Reference) {
  const UINTN ReferenceSize = GetDevicePathSize(Reference);
  return ReferenceSize != 0 && GetDevicePathSize(Stored) >= ReferenceSize &&
                 CompareMem(Stored, Reference, ReferenceSize) == 0
             ? TRUE
             : FALSE;
}

BOOLEAN SameContent(const LoadOption &Stored, const LoadOption &Reference) {
  return StrCmp(Stored.Description, Reference.Description) == 0 &&
                 PathCoversReference(Stored.FilePath, Reference.FilePath) &&
                 Stored.OptionalDataSize == Reference.OptionalDataSize &&
                 CompareMem(Stored.OptionalData, Reference.OptionalData, Stored.OptionalDataSize) == 0
             ? TRUE
             : FALSE;
}

BOOLEAN StoredUnderOwnNumber(const LoadOption &Option) {
  if (Option.OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    return FALSE;
  }
  ScopedLoadOption Stored;
  return !EFI_ERROR(LoadBootOptionByNumber(Option.OptionNumber, &Stored.Option)) && SameContent(Stored.Option, Option)
             ? TRUE
             : FALSE;
}

// The first occurrence of Number leaves the list; the entries after it move forward. An empty
// BootOrder is written with size 0, which deletes the variable.
EFI_STATUS WriteBootOrderWithout(BootOrderList &List, UINTN Position) {
  UINT8 *Entry = List.Data.get() + Position * sizeof(UINT16);
  CopyMem(Entry, Entry + sizeof(UINT16), (List.Count - Position - 1) * sizeof(UINT16));
  EFI_STATUS Status =
      gRT->SetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, BOOT_OPTION_VARIABLE_ATTRIBUTES,
                       (List.Count - 1) * sizeof(UINT16), List.Data.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBootOrderWithout", Status);
  }
  return Status;
}

// A record claiming more than 25 entries is not understood, so it is not rewritten.
VOID RemoveFromKxUefiBootOrder(UINT16 Number) {
  KxBootOrderRecord Record;
  if (EFI_ERROR(ReadKxBootOrder(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &Record)) || KxOrderCount(Record) == 0 ||
      KxOrderCount(Record) > KX_BOOT_ORDER_ENTRIES) {
    return;
  }
  const UINTN Entry = FindKxOrderEntry(Record, Number);
  if (Entry == KX_BOOT_ORDER_ENTRIES) {
    return;
  }
  RemoveKxOrderEntry(Record, Entry);
  // The maker's list only mirrors BootOrder, which has already been changed; a failure to tidy
  // the mirror has nothing for the caller to act on, so only BootOrder's write is reported.
  static_cast<VOID>(WriteKxUefiBootOrder(Record));
}

} // namespace

EFI_STATUS GetFreeBootOptionNumber(UINTN *Number) {
  if (Number == nullptr) {
    TRACE_FAILURE("GetFreeBootOptionNumber", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  BootOrderList List;
  EFI_STATUS Status = ReadBootOrder(List);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GetFreeBootOptionNumber", Status);
    return Status;
  }
  PoolPtr<UINT8> Taken = AllocateZeroed<UINT8>(OPTION_NUMBER_COUNT / 8);
  if (!Taken) {
    TRACE_FAILURE("GetFreeBootOptionNumber", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < List.Count; Index++) {
    MarkNumber(Taken.get(), List[Index]);
  }
  Status = MarkBootNext(Taken.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GetFreeBootOptionNumber", Status);
    return Status;
  }
  for (UINTN Candidate = 0; Candidate < OPTION_NUMBER_COUNT; Candidate++) {
    if (!IsTaken(Taken.get(), Candidate)) {
      *Number = Candidate;
      return EFI_SUCCESS;
    }
  }
  TRACE_FAILURE("GetFreeBootOptionNumber", EFI_OUT_OF_RESOURCES);
  return EFI_OUT_OF_RESOURCES;
}

LoadOption *LoadBootOptions(UINTN *Count) {
  if (Count == nullptr) {
    return nullptr;
  }
  *Count = 0;
  BootOrderList List;
  if (EFI_ERROR(ReadBootOrder(List)) || List.Count == 0) {
    return nullptr;
  }
  // Without the array no option is looked at, so none is taken for invalid. Slots are zeroed, and
  // a load that fails leaves its slot zeroed, so freeing every slot is always right.
  LoadOptionArray Options(AllocateZeroed<LoadOption>(List.Count).release(), List.Count);
  if (!Options) {
    return nullptr;
  }
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    const EFI_STATUS Status = LoadBootOptionByNumber(List[Index], &Options[Kept]);
    if (!EFI_ERROR(Status)) {
      Kept++;
    } else if (IsOptionsOwnFailure(Status)) {
      static_cast<VOID>(RemoveFromBootOrder(List[Index]));
    }
  }
  if (Kept == 0) {
    return nullptr;
  }
  *Count = Kept;
  return Options.release();
}

UINTN FindBootOptionNumber(const LoadOption *Option) {
  if (Option == nullptr) {
    return LOAD_OPTION_NUMBER_UNASSIGNED;
  }
  if (StoredUnderOwnNumber(*Option)) {
    return Option->OptionNumber;
  }
  UINTN Count = 0;
  LoadOption *Listed = LoadBootOptions(&Count);
  LoadOptionArray Stored(Listed, Count);
  for (UINTN Index = 0; Index < Stored.size(); Index++) {
    if (Stored[Index].OptionType == Option->OptionType && SameContent(Stored[Index], *Option)) {
      return Stored[Index].OptionNumber;
    }
  }
  return LOAD_OPTION_NUMBER_UNASSIGNED;
}

// A BootOrder that cannot be read stops everything: without it nobody knows whether the number
// is listed, and the maker's list must not lose an entry BootOrder may still hold.
EFI_STATUS RemoveFromBootOrder(UINTN Number) {
  if (Number > LOAD_OPTION_NUMBER_MAX) {
    TRACE_FAILURE("RemoveFromBootOrder", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  BootOrderList List;
  EFI_STATUS Status = ReadBootOrder(List);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("RemoveFromBootOrder", Status);
    return Status;
  }
  UINTN Position = 0;
  while (Position < List.Count && List[Position] != Number) {
    Position++;
  }
  if (Position == List.Count) {
    TRACE_FAILURE("RemoveFromBootOrder", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  Status = WriteBootOrderWithout(List, Position);
  RemoveFromKxUefiBootOrder(static_cast<UINT16>(Number));
  return Status;
}
