/*
 * Reads decimal text of either character width through one template, which widens each character
 * to an unsigned code before testing it.
 */
#include "DecimalText.h"

namespace {

constexpr UINT64 SATURATED = 0xFFFFFFFFFFFFFFFFULL;

constexpr bool IsBlank(UINT32 Code) { return Code == ' ' || Code == '\t'; }
constexpr bool IsDigit(UINT32 Code) { return Code >= '0' && Code <= '9'; }
constexpr UINT32 CodeOf(CHAR8 Character) { return static_cast<UINT8>(Character); }
constexpr UINT32 CodeOf(CHAR16 Character) { return Character; }

// A terminator is neither blank nor digit, so a terminated text ends the scan by itself.
template <typename CharT> UINT64 ParseDecimal(const CharT *Text, UINTN Length) {
  UINTN Index = 0;
  while (Index < Length && IsBlank(CodeOf(Text[Index]))) {
    Index++;
  }
  UINT64 Value = 0;
  for (; Index < Length && IsDigit(CodeOf(Text[Index])); Index++) {
    const UINT64 Digit = CodeOf(Text[Index]) - '0';
    // The test comes before the multiplication, which could otherwise wrap. After
    // 1844674407370955161 a digit 5 still fits exactly, while a 6 saturates; once saturated, the
    // value exceeds the limit for every further digit and stays there.
    Value = Value > (SATURATED - Digit) / 10 ? SATURATED : Value * 10 + Digit;
  }
  return Value;
}

} // namespace

UINT64 DecimalTextToUint64(const CHAR16 *Text) { return Text == nullptr ? 0 : ParseDecimal(Text, SATURATED); }

UINT64 AsciiDecimalTextToUint64(const CHAR8 *Text, UINTN Length) {
  return Text == nullptr ? 0 : ParseDecimal(Text, Length);
}
