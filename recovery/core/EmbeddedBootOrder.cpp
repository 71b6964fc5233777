#include "EmbeddedBootOrder.h"

#include "EmbeddedDevicePath.h"
#include "platform/lib/EventLib.h"
#include "recovery/boot/RecoveryBoot.h"

namespace {

// An option that cannot be loaded counts as not on the device.
BOOLEAN EntryOnEmbeddedDevice(const KxBootOrderRecord &Record, UINTN Entry) {
  ScopedLoadOption Loaded;
  if (EFI_ERROR(LoadBootOptionByNumber(KxOrderOptionNumber(Record, Entry), &Loaded.Option))) {
    return FALSE;
  }
  return IsOnEmbeddedDevice(Loaded.Option);
}

// Takes the number at From out and puts it at To (From < To); the numbers between move forward.
VOID MoveOptionNumberBack(KxBootOrderRecord &Record, UINTN From, UINTN To) {
  UINT16 Taken = KxOrderOptionNumber(Record, From);
  for (UINTN Entry = From; Entry < To; Entry++) {
    SetKxOrderOptionNumber(Record, Entry, KxOrderOptionNumber(Record, Entry + 1));
  }
  SetKxOrderOptionNumber(Record, To, Taken);
}

// The nearest entry before Position that is on the device, or Position when there is none.
UINTN PreviousOnEmbeddedDevice(const KxBootOrderRecord &Record, UINTN Position) {
  for (UINTN Entry = Position; Entry > 0; Entry--) {
    if (EntryOnEmbeddedDevice(Record, Entry - 1)) {
      return Entry - 1;
    }
  }
  return Position;
}

} // namespace

BOOLEAN MoveEmbeddedOptionsLast(KxBootOrderRecord &Record) {
  // Count comes from setup; the walk never goes past the entries the record has.
  const UINTN InUse = KxOrderEntriesInUse(Record);
  if (Record.OrderLocked != 0 || InUse < 2) {
    return FALSE;
  }
  BOOLEAN Changed = FALSE;
  for (UINTN Position = InUse - 1; Position >= 1; Position--) {
    if (EntryOnEmbeddedDevice(Record, Position)) {
      continue;
    }
    UINTN Found = PreviousOnEmbeddedDevice(Record, Position);
    if (Found != Position) {
      MoveOptionNumberBack(Record, Found, Position);
      Changed = TRUE;
    }
  }
  return Changed;
}

VOID EFIAPI OnBootOrderTrigger(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  if (!ProtocolPresent(&EMBEDDED_DEVICE_PROTOCOL_GUID)) {
    return;
  }
  KxBootOrderRecord Record;
  if (EFI_ERROR(ReadKxBootOrder(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &Record))) {
    return;
  }
  if (MoveEmbeddedOptionsLast(Record)) {
    (VOID) WriteKxUefiBootOrder(Record); // a failed write leaves setup's order as it was
  }
}
