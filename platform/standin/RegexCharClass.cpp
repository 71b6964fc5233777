/*
 * Builds a character class in two parts: a bitmap with one bit for each character below
 * REGEX_LOW_CHARACTERS, and a run of ranges in a table shared by the classes of a pattern.
 * Starting a class records where its run begins and later ranges are appended to the table's end,
 * so a class must be finished before the next one starts. Named sets come from one constant table
 * and change only the bitmap and the AllHigh flag.
 */
#include "RegexCharClass.h"

namespace {

struct NamedRange {
  UINT8 First;
  UINT8 Last;
};

// Every named set lies within ASCII and needs at most four ranges of it.
struct NamedSetDefinition {
  const char *Name;
  RegexNamedSet Set;
  // Unused entries of Ranges are zero and would read as a range holding NUL, so this count must
  // match the ranges given.
  UINT8 RangeCount;
  NamedRange Ranges[4];
};

constexpr NamedSetDefinition NamedSets[] = {
    {"alnum", RegexNamedSet::Alnum, 3, {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
    {"alpha", RegexNamedSet::Alpha, 2, {{'A', 'Z'}, {'a', 'z'}}},
    {"ascii", RegexNamedSet::Ascii, 1, {{0x00, 0x7F}}},
    {"blank", RegexNamedSet::Blank, 2, {{'\t', '\t'}, {' ', ' '}}},
    {"cntrl", RegexNamedSet::Cntrl, 2, {{0x00, 0x1F}, {0x7F, 0x7F}}},
    {"digit", RegexNamedSet::Digit, 1, {{'0', '9'}}},
    {"graph", RegexNamedSet::Graph, 1, {{0x21, 0x7E}}},
    {"lower", RegexNamedSet::Lower, 1, {{'a', 'z'}}},
    {"print", RegexNamedSet::Print, 1, {{0x20, 0x7E}}},
    {"punct", RegexNamedSet::Punct, 4, {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}}},
    // Tab, line feed, vertical tab, form feed, carriage return and space.
    {"space", RegexNamedSet::Space, 2, {{0x09, 0x0D}, {' ', ' '}}},
    {"upper", RegexNamedSet::Upper, 1, {{'A', 'Z'}}},
    {"word", RegexNamedSet::Word, 4, {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
    {"xdigit", RegexNamedSet::Xdigit, 3, {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
};

const NamedSetDefinition &Definition(RegexNamedSet Set) {
  for (const NamedSetDefinition &Entry : NamedSets) {
    if (Entry.Set == Set) {
      return Entry;
    }
  }
  return NamedSets[0]; // every enumerator has an entry
}

bool InNamedSet(const NamedSetDefinition &Entry, UINTN Character) {
  for (UINT8 Index = 0; Index < Entry.RangeCount; Index++) {
    if (Character >= Entry.Ranges[Index].First && Character <= Entry.Ranges[Index].Last) {
      return true;
    }
  }
  return false;
}

// Text needs no terminator, as Length bounds it. The final test rejects a mere prefix: "alph" with
// Length 4 stops at the last 'a' of "alpha", not at its NUL.
bool NameIs(const char *Name, const CHAR16 *Text, UINTN Length) {
  UINTN Index = 0;
  for (; Index < Length; Index++) {
    if (Name[Index] == 0 || static_cast<CHAR16>(Name[Index]) != Text[Index]) {
      return false;
    }
  }
  return Name[Index] == 0;
}

// Character must be below REGEX_LOW_CHARACTERS. 'A' (0x41) lands in byte 8, bit 1.
VOID SetLow(RegexClassSet *Class, UINTN Character) {
  Class->Low[Character >> 3] = static_cast<UINT8>(Class->Low[Character >> 3] | (1u << (Character & 7)));
}

} // namespace

bool RegexFindPosixClass(const CHAR16 *Name, UINTN Length, RegexNamedSet *Set) {
  for (const NamedSetDefinition &Entry : NamedSets) {
    if (NameIs(Entry.Name, Name, Length)) {
      *Set = Entry.Set;
      return true;
    }
  }
  return false;
}

VOID RegexClassStart(RegexClassSet *Class, const RegexRangeTable &Table) {
  for (UINT8 &Byte : Class->Low) {
    Byte = 0;
  }
  Class->AllHigh = FALSE;
  Class->Negated = FALSE;
  Class->FirstHighRange = Table.Count;
  Class->HighRangeCount = 0;
}

EFI_STATUS RegexClassAddRange(RegexClassSet *Class, RegexRangeTable *Table, CHAR16 First, CHAR16 Last) {
  for (UINTN Character = First; Character <= Last && Character < REGEX_LOW_CHARACTERS; Character++) {
    SetLow(Class, Character);
  }
  if (Last < REGEX_LOW_CHARACTERS) {
    return EFI_SUCCESS;
  }
  if (Table->Count == Table->Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A range across the boundary is split: 0x80 to 0x200 sets the bits 0x80 to 0xFF and stores
  // 0x100 to 0x200 in the table.
  const CHAR16 HighFirst = First < REGEX_LOW_CHARACTERS ? static_cast<CHAR16>(REGEX_LOW_CHARACTERS) : First;
  Table->Ranges[Table->Count++] = {HighFirst, Last};
  Class->HighRangeCount++;
  return EFI_SUCCESS;
}

VOID RegexClassAddNamed(RegexClassSet *Class, RegexNamedSet Set, bool Outside) {
  const NamedSetDefinition &Entry = Definition(Set);
  for (UINTN Character = 0; Character < REGEX_LOW_CHARACTERS; Character++) {
    // The comparison inverts the test when Outside is set: for \D, '5' is in the set and is
    // skipped, while 'x' is not and gets its bit.
    if (InNamedSet(Entry, Character) != Outside) {
      SetLow(Class, Character);
    }
  }
  if (Outside) {
    Class->AllHigh = TRUE;
  }
}
