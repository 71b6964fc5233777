/*
 * Decodes hexadecimal text in two passes: the first counts the leading digits so that the capacity
 * can be checked before anything is written, the second packs two digits into each byte.
 */
#include "HexText.h"
#include "platform/lib/DebugTrace.h"

namespace {

constexpr INT32 NOT_A_HEX_DIGIT = -1;

constexpr INT32 HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  if (Character >= u'A' && Character <= u'F') {
    return Character - u'A' + 10;
  }
  if (Character >= u'a' && Character <= u'f') {
    return Character - u'a' + 10;
  }
  return NOT_A_HEX_DIGIT;
}

UINTN CountHexDigits(const CHAR16 *Text) {
  UINTN Count = 0;
  // The terminator is not a hexadecimal digit, so the count cannot run past the end of a
  // terminated text.
  while (HexDigitValue(Text[Count]) != NOT_A_HEX_DIGIT) {
    Count++;
  }
  return Count;
}

} // namespace

EFI_STATUS HexTextToBytes(UINT8 *Bytes, UINTN *ByteCount, const CHAR16 *HexText) {
  if (ByteCount == nullptr || HexText == nullptr || (Bytes == nullptr && *ByteCount != 0)) {
    TRACE_FAILURE("HexTextToBytes", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const UINTN DigitCount = CountHexDigits(HexText);
  // Rounded up so that an odd last digit gets a byte: 3 digits need 2 bytes.
  const UINTN Needed = (DigitCount + 1) / 2;
  if (Needed > *ByteCount) {
    *ByteCount = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < DigitCount; Index++) {
    const UINT8 Value = static_cast<UINT8>(HexDigitValue(HexText[Index]));
    // An even index assigns the whole byte, clearing what the buffer held, and the odd one fills
    // the low nibble: "A5F" gives A0, then A5, then F0.
    if ((Index & 1) == 0) {
      Bytes[Index / 2] = static_cast<UINT8>(Value << 4);
    } else {
      Bytes[Index / 2] |= Value;
    }
  }
  *ByteCount = Needed;
  return EFI_SUCCESS;
}
