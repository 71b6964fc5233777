// Formatted print. One engine, written over the character type, serves the UTF-16 and the 8-bit
// variants: they take the same conversions and cut their output at the same places.
#include "Print.h"

#include "Memory.h"
#include "SafeString.h"

namespace {

constexpr UINT32 CodeOf(CHAR8 Character) { return static_cast<UINT8>(Character); }
constexpr UINT32 CodeOf(CHAR16 Character) { return Character; }

// Where formatted characters go: the caller's buffer, kept one character short for the
// terminator, or nowhere when only the length is wanted. Once a character has been dropped the
// output is cut and the engine stops.
template <typename CharT> class Output {
public:
  Output(CharT *Buffer, UINTN Capacity) : Buffer_(Buffer), Capacity_(Min(Capacity, SAFE_STRING_MAX)) {}

  bool Put(UINT32 Code) {
    if (Cut_ || Count_ + 1 >= Capacity_) {
      Cut_ = true;
      return false;
    }
    if (Buffer_ != nullptr) {
      Buffer_[Count_] = static_cast<CharT>(Code); // 8-bit output keeps the low 8 bits
    }
    Count_++;
    return true;
  }
  VOID PutRepeated(UINT32 Code, UINTN Count) {
    for (UINTN Index = 0; Index < Count && Put(Code); Index++) {
    }
  }
  bool Cut() const { return Cut_; }
  UINTN Finish() {
    if (Buffer_ != nullptr) {
      Buffer_[Count_] = 0;
    }
    return Count_;
  }

private:
  CharT *Buffer_;
  UINTN Capacity_;
  UINTN Count_ = 0;
  bool Cut_ = false;
};

// What stands between the percent sign and the conversion letter.
struct FormatItem {
  UINTN Width = 0;
  bool ZeroPad = false;
  bool Long = false;
};

template <typename CharT> FormatItem ParseFormatItem(const CharT *Format, UINTN &Index) {
  FormatItem Result;
  if (Format[Index] == '0') {
    Result.ZeroPad = true;
    Index++;
  }
  while (Format[Index] >= '0' && Format[Index] <= '9') {
    // A width beyond any output buffer pads no differently from the largest one.
    Result.Width = Min(Result.Width * 10 + (Format[Index] - '0'), SAFE_STRING_MAX);
    Index++;
  }
  if (Format[Index] == 'l') {
    Result.Long = true;
    Index++;
  }
  return Result;
}

template <typename CharT>
VOID PutNumber(Output<CharT> &Out, const FormatItem &Conversion, UINT64 Magnitude, bool Negative, UINT32 Base,
               bool UpperCase) {
  static constexpr CHAR8 Lower[] = "0123456789abcdef";
  static constexpr CHAR8 Upper[] = "0123456789ABCDEF";
  CHAR8 Digits[24];
  UINTN Count = 0;
  do {
    Digits[Count++] = (UpperCase ? Upper : Lower)[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);

  const UINTN Length = Count + (Negative ? 1 : 0);
  const UINTN Pad = Conversion.Width > Length ? Conversion.Width - Length : 0;
  if (!Conversion.ZeroPad) {
    Out.PutRepeated(' ', Pad);
  }
  if (Negative) {
    Out.Put('-');
  }
  if (Conversion.ZeroPad) {
    Out.PutRepeated('0', Pad); // zeros go between the sign and the digits: "-0042"
  }
  while (Count != 0 && Out.Put(CodeOf(Digits[Count - 1]))) {
    Count--;
  }
}

template <typename CharT> VOID PutSigned(Output<CharT> &Out, const FormatItem &Conversion, INT64 Value) {
  // The magnitude is taken in unsigned arithmetic so that the most negative value has one too.
  const bool Negative = Value < 0;
  const UINT64 Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  PutNumber(Out, Conversion, Magnitude, Negative, 10, false);
}

// Strings are right-aligned in the width with spaces; a missing one prints as "(null)".
template <typename CharT, typename TextT>
VOID PutText(Output<CharT> &Out, const FormatItem &Conversion, const TextT *Text) {
  static constexpr CHAR8 Null[] = "(null)";
  if (Text == nullptr) {
    PutText(Out, Conversion, Null);
    return;
  }
  UINTN Length = 0;
  while (Length < Conversion.Width && Text[Length] != 0) {
    Length++;
  }
  Out.PutRepeated(' ', Conversion.Width - Length);
  for (UINTN Index = 0; Index < SAFE_STRING_MAX && Text[Index] != 0 && Out.Put(CodeOf(Text[Index])); Index++) {
  }
}

template <typename CharT> VOID PutCharacter(Output<CharT> &Out, const FormatItem &Conversion, CHAR16 Character) {
  Out.PutRepeated(' ', Conversion.Width > 1 ? Conversion.Width - 1 : 0);
  Out.Put(Character);
}

// A pointer prints as all of its hexadecimal digits unless a width says otherwise, so pointers
// line up in a log.
template <typename CharT> VOID PutPointer(Output<CharT> &Out, FormatItem Conversion, const VOID *Pointer) {
  if (Conversion.Width == 0) {
    Conversion.Width = 2 * sizeof(Pointer);
    Conversion.ZeroPad = true;
  }
  PutNumber(Out, Conversion, reinterpret_cast<UINTN>(Pointer), false, 16, false);
}

// Walks Format, taking one argument for each conversion. A percent sign followed by anything
// that is not a conversion is printed as written and takes no argument, so a mistyped format
// cannot make the walk read arguments that were never passed.
template <typename CharT> VOID FormatText(Output<CharT> &Out, const CharT *Format, va_list Marker) {
  if (Format == nullptr) {
    return;
  }
  UINTN Index = 0;
  while (Index < SAFE_STRING_MAX && Format[Index] != 0 && !Out.Cut()) {
    if (Format[Index] != '%') {
      Out.Put(CodeOf(Format[Index++]));
      continue;
    }
    const UINTN Start = Index++;
    const FormatItem Conversion = ParseFormatItem(Format, Index);
    switch (Format[Index]) {
    case 's':
      PutText(Out, Conversion, va_arg(Marker, const CHAR16 *));
      break;
    case 'a':
      PutText(Out, Conversion, va_arg(Marker, const CHAR8 *));
      break;
    case 'c':
      PutCharacter(Out, Conversion, static_cast<CHAR16>(va_arg(Marker, int)));
      break;
    case 'd':
      PutSigned(Out, Conversion, Conversion.Long ? va_arg(Marker, INT64) : va_arg(Marker, INT32));
      break;
    case 'u':
      PutNumber(Out, Conversion, Conversion.Long ? va_arg(Marker, UINT64) : va_arg(Marker, UINT32), false, 10, false);
      break;
    case 'x':
    case 'X':
      PutNumber(Out, Conversion, Conversion.Long ? va_arg(Marker, UINT64) : va_arg(Marker, UINT32), false, 16,
                Format[Index] == 'X');
      break;
    case 'p':
      PutPointer(Out, Conversion, va_arg(Marker, const VOID *));
      break;
    case '%':
      Out.Put('%');
      break;
    default:
      for (UINTN Written = Start; Written < Index; Written++) {
        Out.Put(CodeOf(Format[Written]));
      }
      continue; // the character after the text is ordinary text, or the terminator
    }
    Index++;
  }
}

template <typename CharT> UINTN PrintInto(CharT *Buffer, UINTN BufferSize, const CharT *Format, va_list Marker) {
  if (Buffer == nullptr || BufferSize < sizeof(CharT)) {
    return 0;
  }
  Output<CharT> Out(Buffer, BufferSize / sizeof(CharT));
  FormatText(Out, Format, Marker);
  return Out.Finish();
}

} // namespace

UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker) {
  return PrintInto(Buffer, BufferSize, Format, Marker);
}

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker) {
  return PrintInto(Buffer, BufferSize, Format, Marker);
}

UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  const UINTN Written = UnicodeVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Written;
}

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  const UINTN Written = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Written;
}

// Measures first, then formats into a buffer of exactly that size. Text that would not fit in a
// string of the safe limit is a failure here, not a silently shortened result.
CHAR16 *CatSPrint(const CHAR16 *Format, ...) {
  va_list Marker;
  va_list Again;
  va_start(Marker, Format);
  va_copy(Again, Marker);
  Output<CHAR16> Measure(nullptr, SAFE_STRING_MAX);
  FormatText(Measure, Format, Marker);
  const UINTN Length = Measure.Finish();
  va_end(Marker);

  CHAR16 *Text = nullptr;
  if (!Measure.Cut()) {
    Text = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
    if (Text != nullptr) {
      Output<CHAR16> Out(Text, Length + 1);
      FormatText(Out, Format, Again);
      Out.Finish();
    }
  }
  va_end(Again);
  return Text;
}
