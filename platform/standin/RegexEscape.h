// Reading a pattern: the cursor every part of the parser moves along it, and the backslash
// sequences, which mean the same inside brackets and outside them.
#pragma once

#include "RegexCharClass.h"

struct RegexCursor {
  const CHAR16 *Pattern;
  UINTN Length;
  UINTN Position;

  bool AtEnd() const { return Position >= Length; }
  bool HasAhead(UINTN Ahead) const { return Position + Ahead < Length; }
  // 0 past the end, which no pattern character can be (the pattern ends at its NUL).
  CHAR16 Peek(UINTN Ahead = 0) const { return HasAhead(Ahead) ? Pattern[Position + Ahead] : 0; }
  CHAR16 Take() { return Pattern[Position++]; }
};

// One character, or a named set or everything outside it.
struct RegexEscape {
  bool IsSet;
  CHAR16 Character;
  RegexNamedSet Set;
  bool Outside;
};

// Reads the sequence after a backslash (Cursor is just past the backslash). EFI_INVALID_PARAMETER
// for a trailing backslash or a code point beyond UTF-16; EFI_UNSUPPORTED for the letter and digit
// escapes the engine does not run.
[[nodiscard]] EFI_STATUS RegexParseEscape(RegexCursor *Cursor, RegexEscape *Escape);
