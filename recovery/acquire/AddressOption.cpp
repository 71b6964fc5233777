/*
 * Turns address options of the download service into IPv4 addresses and judges whether a static
 * setup can work. ReadAddressOption fetches the text and passes it to ParseIp4AddressText, which
 * writes its result only after the whole text has been accepted. CheckStaticAddress works
 * separately on finished addresses, comparing them as 32-bit numbers.
 */
#include "RecoveryNetwork.h"

#include "platform/lib/SafeString.h"

namespace {

// "255.255.255.255/32" is the longest text that can be an address; a longer one is not read on.
constexpr UINTN ADDRESS_TEXT_MAX = 18;
constexpr UINT32 PREFIX_LENGTH_MAX = 32;

BOOLEAN IsDigit(CHAR8 Character) { return Character >= '0' && Character <= '9'; }

// One decimal number of at least one digit that does not exceed Limit; Cursor moves past it.
BOOLEAN ReadDecimal(const CHAR8 *&Cursor, UINT32 Limit, UINT32 *Value) {
  if (!IsDigit(*Cursor)) {
    return FALSE;
  }
  UINT32 Number = 0;
  while (IsDigit(*Cursor)) {
    Number = Number * 10 + static_cast<UINT32>(*Cursor - '0');
    // Checked after each digit, so Number is at most Limit before the next multiplication and
    // cannot overflow: with 255, "256" fails at the 6.
    if (Number > Limit) {
      return FALSE;
    }
    Cursor++;
  }
  *Value = Number;
  return TRUE;
}

// Addresses as numbers with the first byte on top, so a mask's contiguity reads from the top bit.
UINT32 AddressValue(const EFI_IPv4_ADDRESS &Address) {
  return (static_cast<UINT32>(Address.Addr[0]) << 24) | (static_cast<UINT32>(Address.Addr[1]) << 16) |
         (static_cast<UINT32>(Address.Addr[2]) << 8) | static_cast<UINT32>(Address.Addr[3]);
}

BOOLEAN MaskIsUsable(UINT32 Mask) {
  if (Mask == 0 || Mask == 0xFFFFFFFFu) {
    return FALSE;
  }
  const UINT32 HostBits = ~Mask;
  return (HostBits & (HostBits + 1)) == 0 ? TRUE : FALSE; // the host bits are one run from the bottom
}

BOOLEAN HostPartIsUsable(UINT32 Value, UINT32 Mask) {
  const UINT32 Host = Value & ~Mask;
  // All zeros names the network and all ones is its broadcast address. A 31-bit mask leaves no
  // other value, so it always fails.
  return Host != 0 && Host != ~Mask ? TRUE : FALSE;
}

} // namespace

EFI_STATUS ParseIp4AddressText(const CHAR8 *Text, EFI_IPv4_ADDRESS *Address) {
  if (Text == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (AsciiStrnLenS(Text, ADDRESS_TEXT_MAX + 1) > ADDRESS_TEXT_MAX) {
    return RECOVERY_NETWORK_ADDRESS_UNPARSABLE;
  }
  EFI_IPv4_ADDRESS Parsed = {};
  const CHAR8 *Cursor = Text;
  for (UINTN Index = 0; Index < 4; Index++) {
    UINT32 Byte = 0;
    // The dot is consumed even on a mismatch, possibly stepping past the terminator, but the
    // return follows before Cursor is read again.
    if ((Index > 0 && *Cursor++ != '.') || !ReadDecimal(Cursor, 255, &Byte)) {
      return RECOVERY_NETWORK_ADDRESS_UNPARSABLE;
    }
    Parsed.Addr[Index] = static_cast<UINT8>(Byte);
  }
  if (*Cursor == '/') {
    Cursor++;
    UINT32 PrefixLength = 0;
    if (!ReadDecimal(Cursor, PREFIX_LENGTH_MAX, &PrefixLength)) {
      return RECOVERY_NETWORK_ADDRESS_UNPARSABLE;
    }
  }
  if (*Cursor != '\0') {
    return RECOVERY_NETWORK_ADDRESS_UNPARSABLE;
  }
  *Address = Parsed;
  return EFI_SUCCESS;
}

EFI_STATUS ReadAddressOption(RECOVERY_DOWNLOAD_PROTOCOL *Service, UINTN Option, EFI_IPv4_ADDRESS *Address) {
  if (Service == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Address = {};
  const CHAR8 *Text = nullptr;
  if (EFI_ERROR(Service->GetOption(Service, Option, &Text)) || Text == nullptr) {
    return EFI_SUCCESS;
  }
  return ParseIp4AddressText(Text, Address);
}

EFI_STATUS CheckStaticAddress(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask,
                              const EFI_IPv4_ADDRESS &Gateway) {
  const UINT32 MaskValue = AddressValue(Mask);
  const UINT32 AddressNumber = AddressValue(Address);
  const UINT32 GatewayNumber = AddressValue(Gateway);
  // The mask goes first because the later checks split addresses with it.
  if (!MaskIsUsable(MaskValue)) {
    return RECOVERY_NETWORK_MASK_INVALID;
  }
  if (!HostPartIsUsable(AddressNumber, MaskValue)) {
    return RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID;
  }
  if (!HostPartIsUsable(GatewayNumber, MaskValue)) {
    return RECOVERY_NETWORK_GATEWAY_HOST_PART_INVALID;
  }
  if ((GatewayNumber & MaskValue) != (AddressNumber & MaskValue)) {
    return RECOVERY_NETWORK_GATEWAY_OUTSIDE_SUBNET;
  }
  return EFI_SUCCESS;
}
