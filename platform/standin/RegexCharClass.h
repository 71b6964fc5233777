// Character classes of the regular-expression engine: the named sets (POSIX classes and the \d \w
// \s escapes) and the building of one class from the items of a bracket expression.
#pragma once

#include "RegexProgram.h"

enum class RegexNamedSet : UINT8 {
  Alnum,
  Alpha,
  Ascii,
  Blank,
  Cntrl,
  Digit,
  Graph,
  Lower,
  Print,
  Punct,
  Space,
  Upper,
  Word,
  Xdigit,
};

// The set a POSIX class name stands for ("xdigit" for [:xdigit:]); false for an unknown name.
bool RegexFindPosixClass(const CHAR16 *Name, UINTN Length, RegexNamedSet *Set);

// The ranges above 0x100 of every class of a pattern live in one table, each class holding a
// run of it; classes are built one after the other, so each one's run is at the table's end.
struct RegexRangeTable {
  RegexRange *Ranges;
  UINT32 Count;
  UINT32 Capacity;
};

// Starts an empty class whose ranges above 0x100 begin at the current end of Table.
VOID RegexClassStart(RegexClassSet *Class, const RegexRangeTable &Table);
// Adds First..Last (First <= Last). EFI_OUT_OF_RESOURCES when Table is full.
[[nodiscard]] EFI_STATUS RegexClassAddRange(RegexClassSet *Class, RegexRangeTable *Table, CHAR16 First, CHAR16 Last);
// Adds a named set, or everything outside it (which takes in every character above 0xFF).
VOID RegexClassAddNamed(RegexClassSet *Class, RegexNamedSet Set, bool Outside);
