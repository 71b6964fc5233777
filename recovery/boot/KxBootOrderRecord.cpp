/*
 * Reads, searches, edits and stores a boot order record. The record holds a table of option
 * numbers with enable flags, and an Order list whose bytes name table entries counted from 1, with
 * 0 for unused. Removing an entry must therefore update both, while writing the result back is a
 * separate call.
 */
#include "RecoveryBoot.h"

#include "platform/lib/Variables.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/DebugTrace.h"

UINT16 KxOrderCount(const KxBootOrderRecord &Record) { return ReadUnaligned16(Record.Count); }

VOID SetKxOrderCount(KxBootOrderRecord &Record, UINT16 Count) { WriteUnaligned16(Record.Count, Count); }

// Entry is not range-checked here; callers keep it below KX_BOOT_ORDER_ENTRIES.
UINT16 KxOrderOptionNumber(const KxBootOrderRecord &Record, UINTN Entry) {
  return ReadUnaligned16(Record.OptionNumbers[Entry]);
}

VOID SetKxOrderOptionNumber(KxBootOrderRecord &Record, UINTN Entry, UINT16 Number) {
  WriteUnaligned16(Record.OptionNumbers[Entry], Number);
}

// The stored count comes from a variable and may exceed the table, so it is capped before it
// bounds a loop.
UINTN KxOrderEntriesInUse(const KxBootOrderRecord &Record) {
  return Min<UINTN>(KxOrderCount(Record), KX_BOOT_ORDER_ENTRIES);
}

// Only entries in use are searched: unused entries hold 0, which would otherwise match Boot0000.
UINTN FindKxOrderEntry(const KxBootOrderRecord &Record, UINTN Number) {
  const UINTN InUse = KxOrderEntriesInUse(Record);
  for (UINTN Entry = 0; Entry < InUse; Entry++) {
    if (KxOrderOptionNumber(Record, Entry) == Number) {
      return Entry;
    }
  }
  // The table size serves as "not found"; RemoveKxOrderEntry ignores it because it is never below
  // the number in use.
  return KX_BOOT_ORDER_ENTRIES;
}

namespace {

VOID CloseEntryGap(KxBootOrderRecord &Record, UINTN Entry) {
  for (UINTN Index = Entry; Index + 1 < KX_BOOT_ORDER_ENTRIES; Index++) {
    SetKxOrderOptionNumber(Record, Index, KxOrderOptionNumber(Record, Index + 1));
    Record.EntryEnabled[Index] = Record.EntryEnabled[Index + 1];
  }
  SetKxOrderOptionNumber(Record, KX_BOOT_ORDER_ENTRIES - 1, 0);
  Record.EntryEnabled[KX_BOOT_ORDER_ENTRIES - 1] = 0;
}

// The byte that held Value goes; the in-use bytes after it move forward and the last in-use byte
// becomes unused (0).
VOID DropOrderValue(KxBootOrderRecord &Record, UINTN InUse, UINT8 Value) {
  for (UINTN Position = 0; Position < InUse; Position++) {
    if (Record.Order[Position] == Value) {
      CopyMem(&Record.Order[Position], &Record.Order[Position + 1], InUse - 1 - Position);
      break;
    }
  }
  Record.Order[InUse - 1] = 0;
}

} // namespace

// With three entries and Order 3, 2, 1, removing entry 1 drops the value 2, giving 3, 1, 0. The
// values above 1 then go down by one, giving 2, 1, 0, which matches the table after its last entry
// moved from index 2 to 1.
VOID RemoveKxOrderEntry(KxBootOrderRecord &Record, UINTN Entry) {
  const UINTN InUse = KxOrderEntriesInUse(Record);
  if (Entry >= InUse) {
    return;
  }
  CloseEntryGap(Record, Entry);
  DropOrderValue(Record, InUse, static_cast<UINT8>(Entry + 1));
  SetKxOrderCount(Record, static_cast<UINT16>(InUse - 1));
  // This runs after the drop, when the removed entry's own value is gone; larger values name
  // entries that have moved down one place.
  for (UINTN Position = 0; Position < KX_BOOT_ORDER_ENTRIES; Position++) {
    if (Record.Order[Position] > Entry) {
      Record.Order[Position]--;
    }
  }
}

EFI_STATUS ReadKxBootOrder(const CHAR16 *Name, KxBootOrderRecord *Record) {
  return ReadFixedSizeVariable(Name, &KX_VARIABLE_GUID, Record, sizeof(*Record));
}

EFI_STATUS WriteKxUefiBootOrder(const KxBootOrderRecord &Record) {
  EFI_STATUS Status =
      gRT->SetVariable(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                       sizeof(Record), &Record);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteKxUefiBootOrder", Status);
  }
  return Status;
}
