// The maker's boot-order lists, KX_UefiBootOrder and KX_LegacyBootOrder: 104-byte records that
// the platform's setup writes under KX_VARIABLE_GUID. Only the UEFI list is ever written back.
#pragma once

#include "platform/uefi/Base.h"
#include "platform/services/KxVariables.h"

inline constexpr const CHAR16 *KX_UEFI_BOOT_ORDER_VARIABLE_NAME = u"KX_UefiBootOrder";
inline constexpr const CHAR16 *KX_LEGACY_BOOT_ORDER_VARIABLE_NAME = u"KX_LegacyBootOrder";
inline constexpr UINTN KX_BOOT_ORDER_ENTRIES = 25;

#pragma pack(push, 1)
struct KxBootOrderRecord {
  UINT8 Count[2];                                // entries in use, little-endian
  UINT8 Order[KX_BOOT_ORDER_ENTRIES];            // 1-based entry indexes; unused bytes 0
  UINT8 OptionNumbers[KX_BOOT_ORDER_ENTRIES][2]; // little-endian option numbers
  UINT8 KindEnabled;                             // booting of this kind is enabled
  UINT8 OrderLocked;                             // the order must be left as it is
  UINT8 EntryEnabled[KX_BOOT_ORDER_ENTRIES];     // per entry: that option may boot
};
static_assert(sizeof(KxBootOrderRecord) == 104);
static_assert(offsetof(KxBootOrderRecord, Count) == 0);
static_assert(offsetof(KxBootOrderRecord, Order) == 2);
static_assert(offsetof(KxBootOrderRecord, OptionNumbers) == 27);
static_assert(offsetof(KxBootOrderRecord, KindEnabled) == 77);
static_assert(offsetof(KxBootOrderRecord, OrderLocked) == 78);
static_assert(offsetof(KxBootOrderRecord, EntryEnabled) == 79);
#pragma pack(pop)

UINT16 KxOrderCount(const KxBootOrderRecord &Record);
VOID SetKxOrderCount(KxBootOrderRecord &Record, UINT16 Count);
UINT16 KxOrderOptionNumber(const KxBootOrderRecord &Record, UINTN Entry);
VOID SetKxOrderOptionNumber(KxBootOrderRecord &Record, UINTN Entry, UINT16 Number);
// Count as far as the entry arrays reach: setup is outside input, and a Count above 25 must not
// carry a walk past the record.
UINTN KxOrderEntriesInUse(const KxBootOrderRecord &Record);

// The first entry in use that lists Number, or KX_BOOT_ORDER_ENTRIES when none does.
UINTN FindKxOrderEntry(const KxBootOrderRecord &Record, UINTN Number);

// Takes entry Entry (below Count) out of the list: later entries move forward, its 1-based index
// leaves Order and the indexes above it are lowered, Count drops by one.
VOID RemoveKxOrderEntry(KxBootOrderRecord &Record, UINTN Entry);

// Reads a list variable of exactly 104 bytes; any other size is refused (EFI_BAD_BUFFER_SIZE or
// EFI_BUFFER_TOO_SMALL) and *Record is zeroed, so a record of another layout is never read at
// the offsets of this one.
[[nodiscard]] EFI_STATUS ReadKxBootOrder(const CHAR16 *Name, KxBootOrderRecord *Record);
// Writes KX_UefiBootOrder back, non-volatile with boot-service and runtime access.
[[nodiscard]] EFI_STATUS WriteKxUefiBootOrder(const KxBootOrderRecord &Record);
