// Keeping the embedded recovery device behind every other UEFI boot option in the maker's boot
// order, so that the platform never boots the recovery media by accident.
#pragma once

#include "platform/uefi/SystemTable.h"
#include "recovery/boot/RecoveryBoot.h"

// Moves the options of the embedded device to the end of OptionNumbers, each group keeping its
// own order; Order and EntryEnabled stay. Nothing moves when the order is locked or has fewer than
// two entries. Returns whether anything moved.
BOOLEAN MoveEmbeddedOptionsLast(KxBootOrderRecord &Record);
// With the embedded device present, tidies KX_UefiBootOrder and writes it back when it changed.
VOID EFIAPI OnBootOrderTrigger(IN EFI_EVENT Event, IN VOID *Context);
