// Bounded string routines. Each routine is written once over the character type; the UTF-16 and
// 8-bit names are thin entries into the same code, so both behave alike at every limit.
#include "SafeString.h"

#include "Memory.h"

namespace {

// Character values compare and convert as unsigned: an 8-bit character above 0x7F is a byte
// value, never a negative number.
constexpr UINT32 CodeOf(CHAR8 Character) { return static_cast<UINT8>(Character); }
constexpr UINT32 CodeOf(CHAR16 Character) { return Character; }

template <typename CharT> UINTN LengthOf(const CharT *String, UINTN MaxCount) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxCount && String[Length] != 0) {
    Length++;
  }
  return Length;
}

template <typename CharT> UINTN SizeOf(const CharT *String) {
  const UINTN Length = LengthOf(String, SAFE_STRING_MAX);
  if (String == nullptr || Length == SAFE_STRING_MAX) {
    return 0;
  }
  return (Length + 1) * sizeof(CharT);
}

constexpr UINT32 FoldCase(UINT32 Code) { return Code >= 'a' && Code <= 'z' ? Code - ('a' - 'A') : Code; }
constexpr UINT32 KeepCase(UINT32 Code) { return Code; }

// Compares at most Length characters (never more than the safe limit). A null string sorts
// before every string, so a missing name is never taken for a match.
template <typename CharT, UINT32 (*Fold)(UINT32)> INTN Compare(const CharT *First, const CharT *Second, UINTN Length) {
  if (First == nullptr || Second == nullptr) {
    return First == Second ? 0 : (First == nullptr ? -1 : 1);
  }
  Length = Min(Length, SAFE_STRING_MAX);
  for (UINTN Index = 0; Index < Length; Index++) {
    const UINT32 A = Fold(CodeOf(First[Index]));
    const UINT32 B = Fold(CodeOf(Second[Index]));
    if (A != B || A == 0) {
      return static_cast<INTN>(A) - static_cast<INTN>(B);
    }
  }
  return 0;
}

bool Overlaps(const VOID *First, UINTN FirstSize, const VOID *Second, UINTN SecondSize) {
  const UINTN A = reinterpret_cast<UINTN>(First);
  const UINTN B = reinterpret_cast<UINTN>(Second);
  return A < B + SecondSize && B < A + FirstSize;
}

// Writes Count characters and a terminator; widening takes each byte as it is, narrowing keeps
// the low 8 bits of each character.
template <typename DestT, typename SourceT> VOID Store(DestT *Destination, const SourceT *Source, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Destination[Index] = static_cast<DestT>(CodeOf(Source[Index]));
  }
  Destination[Count] = 0;
}

// A failed call leaves no partial result behind that could pass for a good one.
template <typename DestT> EFI_STATUS Fail(DestT *Destination, UINTN DestMax, EFI_STATUS Status) {
  if (Destination != nullptr && DestMax != 0) {
    Destination[0] = 0;
  }
  return Status;
}

template <typename DestT, typename SourceT>
bool ArgumentsValid(const DestT *Destination, UINTN DestMax, const SourceT *Source) {
  return Destination != nullptr && Source != nullptr && DestMax != 0 && DestMax <= SAFE_STRING_MAX;
}

// Puts at most Length characters of Source at Destination[Used] and terminates; Used is below
// DestMax. Source is read no further than the room left, so an unterminated or over-long source
// costs no more than the destination's size.
template <typename DestT, typename SourceT>
EFI_STATUS Append(DestT *Destination, UINTN DestMax, UINTN Used, const SourceT *Source, UINTN Length) {
  const UINTN Room = DestMax - Used;
  const UINTN Count = LengthOf(Source, Min(Length, Room));
  // Overlap first: a failure empties Destination, which must not be the source being read.
  if (Overlaps(Destination, DestMax * sizeof(DestT), Source, (Count + 1) * sizeof(SourceT))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count == Room) {
    return Fail(Destination, DestMax, EFI_BUFFER_TOO_SMALL);
  }
  Store(Destination + Used, Source, Count);
  return EFI_SUCCESS;
}

template <typename DestT, typename SourceT>
EFI_STATUS Copy(DestT *Destination, UINTN DestMax, const SourceT *Source, UINTN Length) {
  if (!ArgumentsValid(Destination, DestMax, Source)) {
    return Fail(Destination, DestMax, EFI_INVALID_PARAMETER);
  }
  return Append(Destination, DestMax, 0, Source, Length);
}

template <typename CharT> EFI_STATUS Concatenate(CharT *Destination, UINTN DestMax, const CharT *Source) {
  if (!ArgumentsValid(Destination, DestMax, Source)) {
    return Fail(Destination, DestMax, EFI_INVALID_PARAMETER);
  }
  const UINTN Used = LengthOf(Destination, DestMax);
  if (Used == DestMax) {
    return Fail(Destination, DestMax, EFI_INVALID_PARAMETER); // not a string within its buffer
  }
  return Append(Destination, DestMax, Used, Source, SAFE_STRING_MAX);
}

template <typename DestT, typename SourceT> DestT *NewCopy(const SourceT *String) {
  const UINTN Size = SizeOf(String);
  if (Size == 0) {
    return nullptr;
  }
  const UINTN Length = Size / sizeof(SourceT) - 1;
  auto *Copy = static_cast<DestT *>(AllocatePool((Length + 1) * sizeof(DestT)));
  if (Copy != nullptr) {
    Store(Copy, String, Length);
  }
  return Copy;
}

} // namespace

UINTN StrnLenS(const CHAR16 *String, UINTN MaxCount) { return LengthOf(String, MaxCount); }
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxCount) { return LengthOf(String, MaxCount); }
UINTN StrLen(const CHAR16 *String) { return LengthOf(String, SAFE_STRING_MAX); }
UINTN AsciiStrLen(const CHAR8 *String) { return LengthOf(String, SAFE_STRING_MAX); }
UINTN StrSize(const CHAR16 *String) { return SizeOf(String); }
UINTN AsciiStrSize(const CHAR8 *String) { return SizeOf(String); }

INTN StrCmp(const CHAR16 *First, const CHAR16 *Second) {
  return Compare<CHAR16, KeepCase>(First, Second, SAFE_STRING_MAX);
}
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length) {
  return Compare<CHAR16, KeepCase>(First, Second, Length);
}
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second) {
  return Compare<CHAR8, KeepCase>(First, Second, SAFE_STRING_MAX);
}
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  return Compare<CHAR8, KeepCase>(First, Second, Length);
}
INTN StriCmp(const CHAR16 *First, const CHAR16 *Second) {
  return Compare<CHAR16, FoldCase>(First, Second, SAFE_STRING_MAX);
}
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second) {
  return Compare<CHAR8, FoldCase>(First, Second, SAFE_STRING_MAX);
}

EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return Copy(Destination, DestMax, Source, SAFE_STRING_MAX);
}
EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return Copy(Destination, DestMax, Source, Length);
}
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return Concatenate(Destination, DestMax, Source);
}
EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return Copy(Destination, DestMax, Source, SAFE_STRING_MAX);
}
EFI_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  return Copy(Destination, DestMax, Source, Length);
}
EFI_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return Concatenate(Destination, DestMax, Source);
}

EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  return Copy(Destination, DestMax, Source, SAFE_STRING_MAX);
}
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  return Copy(Destination, DestMax, Source, SAFE_STRING_MAX);
}

CHAR16 *StrDuplicate(const CHAR16 *String) { return NewCopy<CHAR16>(String); }
CHAR8 *AsciiStrDuplicate(const CHAR8 *String) { return NewCopy<CHAR8>(String); }
CHAR16 *AsciiStrToNewUnicodeStr(const CHAR8 *String) { return NewCopy<CHAR16>(String); }
CHAR8 *UnicodeStrToNewAsciiStr(const CHAR16 *String) { return NewCopy<CHAR8>(String); }
