
#include "RecoveryBootInternal.h"
#include "platform/uefi/BootVariables.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"

namespace {

// Device kinds a legacy option's optional data starts with when it boots from USB.
constexpr UINT16 LEGACY_USB_DEVICE_KINDS[] = {18, 19, 20};

BOOLEAN IsLegacyOption(const LoadOption &Option) { return LegacyBootNode(Option.FilePath) != nullptr; }

const KxBootOrderRecord &KxOrderOfKind(const LoadOption &Option) {
  return IsLegacyOption(Option) ? KxCachedLegacyBootOrder() : KxCachedUefiBootOrder();
}

// Applications are started whatever the boot kinds allow; boot options need their kind enabled.
BOOLEAN BootKindEnabled(const LoadOption &Option) {
  if ((Option.Attributes & LOAD_OPTION_CATEGORY_APP) != 0) {
    return TRUE;
  }
  return KxBootConfigLoaded() && KxOrderOfKind(Option).KindEnabled != 0 ? TRUE : FALSE;
}

BOOLEAN IsEmbeddedNetworkLegacyOption(const LoadOption &Option) {
  return IsLegacyBootDeviceType(Option.FilePath, BBS_TYPE_EMBEDDED_NETWORK);
}

BOOLEAN UsbOptionAllowed(const LoadOption &Option) {
  if (KxBootConfigLoaded() && KxCachedBootOptions().UsbBootEnabled != 0) {
    return TRUE;
  }
  return IsNetworkBootOption(&Option) || IsEmbeddedNetworkLegacyOption(Option);
}

BOOLEAN OtherOptionAllowed(const LoadOption &Option) {
  if ((Option.VendorFlags & KX_VENDOR_DEVICE_CLASS_MASK) != KX_VENDOR_DEVICE_CLASS_1 ||
      IsEmbeddedNetworkLegacyOption(Option) || IsNetworkBootOption(&Option)) {
    return TRUE;
  }
  return KxBootConfigLoaded() && KxCachedBootOptions().Class1BootEnabled != 0 ? TRUE : FALSE;
}

} // namespace

BOOLEAN BootOptionAllowed(const LoadOption *Option) {
  if (Option == nullptr || !BootKindEnabled(*Option) || OptionDisabledInKxOrder(Option) ||
      !DeviceClassAllowed(Option)) {
    return FALSE;
  }
  // Every record this system builds carries the tag, so this refuses exactly the options whose
  // own flags say they must not boot.
  if (Option->VendorTag == KX_VENDOR_TAG && (Option->VendorFlags & KX_VENDOR_FLAG_BOOT_DISABLED) != 0) {
    return FALSE;
  }
  return TRUE;
}

BOOLEAN OptionDisabledInKxOrder(const LoadOption *Option) {
  if (Option == nullptr || !KxBootConfigLoaded()) {
    return FALSE;
  }
  const KxBootOrderRecord &Order = KxOrderOfKind(*Option);
  const UINTN Entry = FindKxOrderEntry(Order, Option->OptionNumber);
  return Entry < KX_BOOT_ORDER_ENTRIES && Order.EntryEnabled[Entry] == 0 ? TRUE : FALSE;
}

BOOLEAN DeviceClassAllowed(const LoadOption *Option) {
  if (Option == nullptr) {
    return FALSE;
  }
  return IsUsbBootOption(Option) ? UsbOptionAllowed(*Option) : OtherOptionAllowed(*Option);
}

// A legacy option with less than one 16-bit value of optional data names no device kind.
BOOLEAN IsUsbBootOption(const LoadOption *Option) {
  if (Option == nullptr) {
    return FALSE;
  }
  if (IsLegacyOption(*Option)) {
    if (Option->OptionalData == nullptr || Option->OptionalDataSize < sizeof(UINT16)) {
      return FALSE;
    }
    const UINT16 Kind = ReadUnaligned16(Option->OptionalData);
    for (UINT16 UsbKind : LEGACY_USB_DEVICE_KINDS) {
      if (Kind == UsbKind) {
        return TRUE;
      }
    }
    return FALSE;
  }
  return HasUsbNode(Option->FilePath) || HasDevicePathNode(Option->FilePath, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP)
             ? TRUE
             : FALSE;
}

BOOLEAN IsNetworkBootOption(const LoadOption *Option) {
  if (Option == nullptr) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(Option->FilePath);
  return Last != nullptr && DevicePathType(Last) == MESSAGING_DEVICE_PATH &&
                 (DevicePathSubType(Last) == MSG_IPv4_DP || DevicePathSubType(Last) == MSG_IPv6_DP)
             ? TRUE
             : FALSE;
}
