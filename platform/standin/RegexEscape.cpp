#include "RegexEscape.h"

namespace {

struct ControlEscape {
  CHAR16 Letter;
  CHAR16 Character;
};

constexpr ControlEscape ControlEscapes[] = {
    {u'n', 0x0A}, {u'r', 0x0D}, {u't', 0x09}, {u'f', 0x0C}, {u'e', 0x1B}, {u'a', 0x07},
};

// The lower-case letter names the set, the upper-case one everything outside it.
struct SetEscape {
  CHAR16 Letter;
  RegexNamedSet Set;
};

constexpr SetEscape SetEscapes[] = {
    {u'd', RegexNamedSet::Digit},
    {u's', RegexNamedSet::Space},
    {u'w', RegexNamedSet::Word},
};

bool IsAsciiAlphanumeric(CHAR16 Character) {
  return (Character >= u'0' && Character <= u'9') || (Character >= u'A' && Character <= u'Z') ||
         (Character >= u'a' && Character <= u'z');
}

CHAR16 ToLower(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') ? static_cast<CHAR16>(Character - u'A' + u'a') : Character;
}

int HexValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  const CHAR16 Lower = ToLower(Character);
  return (Lower >= u'a' && Lower <= u'f') ? Lower - u'a' + 10 : -1;
}

// \xhh with exactly two digits, or \x{h...} with a value that fits a UTF-16 code unit. The other
// spellings Perl takes (one digit, none, octal forms) are refused.
EFI_STATUS ParseHexEscape(RegexCursor *Cursor, CHAR16 *Character) {
  if (HexValue(Cursor->Peek()) >= 0 && HexValue(Cursor->Peek(1)) >= 0) {
    *Character = static_cast<CHAR16>(HexValue(Cursor->Peek()) * 16 + HexValue(Cursor->Peek(1)));
    Cursor->Position += 2;
    return EFI_SUCCESS;
  }
  if (Cursor->Peek() != u'{') {
    return EFI_UNSUPPORTED;
  }
  Cursor->Position++;
  UINT32 Value = 0;
  UINTN Digits = 0;
  for (; HexValue(Cursor->Peek()) >= 0; Cursor->Position++, Digits++) {
    Value = Value * 16 + static_cast<UINT32>(HexValue(Cursor->Peek()));
    if (Value > 0xFFFF) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Digits == 0 || Cursor->Peek() != u'}') {
    return EFI_UNSUPPORTED;
  }
  Cursor->Position++;
  *Character = static_cast<CHAR16>(Value);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS RegexParseEscape(RegexCursor *Cursor, RegexEscape *Escape) {
  if (Cursor->AtEnd()) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 Letter = Cursor->Take();
  *Escape = {false, Letter, RegexNamedSet::Digit, false};
  // A backslash before anything but a letter or digit stands for that character itself.
  if (!IsAsciiAlphanumeric(Letter)) {
    return EFI_SUCCESS;
  }
  for (const ControlEscape &Entry : ControlEscapes) {
    if (Entry.Letter == Letter) {
      Escape->Character = Entry.Character;
      return EFI_SUCCESS;
    }
  }
  for (const SetEscape &Entry : SetEscapes) {
    if (Entry.Letter == ToLower(Letter)) {
      *Escape = {true, 0, Entry.Set, Letter != Entry.Letter};
      return EFI_SUCCESS;
    }
  }
  if (Letter == u'x') {
    return ParseHexEscape(Cursor, &Escape->Character);
  }
  return EFI_UNSUPPORTED; // \b, \Q, \1, \p, \v and the other letter and digit escapes
}
