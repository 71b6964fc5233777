// Bounded string routines. No string handled here is longer than SAFE_STRING_MAX characters
// including its terminator; an unterminated run of that length counts as invalid.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINTN SAFE_STRING_MAX = 1000000;

// Length without the terminator, counting at most MaxCount characters (MaxCount when no
// terminator comes first). StrLen/AsciiStrLen bound the count at SAFE_STRING_MAX.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxCount);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxCount);
UINTN StrLen(const CHAR16 *String);
UINTN AsciiStrLen(const CHAR8 *String);
// Size in bytes including the terminator; 0 for a null string or one over the limit.
UINTN StrSize(const CHAR16 *String);
UINTN AsciiStrSize(const CHAR8 *String);

// The difference of the first differing characters (as unsigned values); 0 when equal. A null
// string sorts before every string and equals only another null.
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second);
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length);
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second);
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
INTN StriCmp(const CHAR16 *First, const CHAR16 *Second); // ASCII letters without regard to case
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second);

// DestMax counts characters of Destination including its terminator. Failures leave Destination
// an empty string where it can hold one: EFI_INVALID_PARAMETER for null pointers, a zero or
// over-limit DestMax, overlapping runs, or (for the Cat routines) a Destination with no terminator
// within DestMax; EFI_BUFFER_TOO_SMALL when the result does not fit.
[[nodiscard]] EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
[[nodiscard]] EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
[[nodiscard]] EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
[[nodiscard]] EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
[[nodiscard]] EFI_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
[[nodiscard]] EFI_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);

// Widening copies each byte into a CHAR16; narrowing keeps the low 8 bits of each character.
[[nodiscard]] EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);
[[nodiscard]] EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

// New pool copies; null on failure or an over-limit source.
CHAR16 *StrDuplicate(const CHAR16 *String);
CHAR8 *AsciiStrDuplicate(const CHAR8 *String);
CHAR16 *AsciiStrToNewUnicodeStr(const CHAR8 *String);
CHAR8 *UnicodeStrToNewAsciiStr(const CHAR16 *String);
