// The maker's boot configuration as the boot policy sees it: KX_UefiBootOrder,
// KX_LegacyBootOrder and KX_BootOptions, read once per boot and kept.
#pragma once

#include "KxBootOrderRecord.h"

inline constexpr const CHAR16 *KX_BOOT_OPTIONS_VARIABLE_NAME = u"KX_BootOptions";

// The bytes of KX_BootOptions that are used; setup may store more behind them.
#pragma pack(push, 1)
struct KxBootOptionsRecord {
  UINT8 Reserved[4];
  UINT8 Class1BootEnabled; // options of vendor device class 1 may boot
  UINT8 UsbBootEnabled;    // USB options may boot
};
static_assert(sizeof(KxBootOptionsRecord) == 6);
static_assert(offsetof(KxBootOptionsRecord, Class1BootEnabled) == 4);
static_assert(offsetof(KxBootOptionsRecord, UsbBootEnabled) == 5);
#pragma pack(pop)

// True once all three variables have been read in one go. Until then every call tries again;
// once true, the cached copies are used for the rest of the boot and later changes to the
// variables are not seen. A list variable of another size than 104 bytes, or a KX_BootOptions
// shorter than 6, counts as missing.
BOOLEAN KxBootConfigLoaded();

// The cached records; only meaningful while KxBootConfigLoaded() is true.
const KxBootOrderRecord &KxCachedUefiBootOrder();
const KxBootOrderRecord &KxCachedLegacyBootOrder();
const KxBootOptionsRecord &KxCachedBootOptions();
