// The compiled form of a pattern, shared by the compiler that writes it and the matcher that runs
// it: a list of instructions in the style of a Thompson NFA, and the character classes they test.
#pragma once

#include "platform/uefi/Base.h"

enum class RegexOp : UINT8 {
  Char,      // consumes the character X
  Any,       // consumes any character but a line feed
  Class,     // consumes a character of class X
  Split,     // continues at X and at Y; X has the higher priority
  Jump,      // continues at X
  Save,      // records the current position in capture slot X
  TextBegin, // succeeds at the start of the text only
  TextEnd,   // succeeds at the end of the text or before a line feed that ends it
  Match,     // the pattern has matched
};

struct RegexInstruction {
  RegexOp Op;
  UINT32 X;
  UINT32 Y;
};

struct RegexRange {
  CHAR16 First;
  CHAR16 Last;
};

// Characters below 0x100 are looked up in a bitmap; above it the class holds either all of them
// or the ranges written in the pattern. Negation is applied last, so a negated class keeps its
// ranges as written.
inline constexpr UINTN REGEX_LOW_CHARACTERS = 0x100;

struct RegexClassSet {
  UINT8 Low[REGEX_LOW_CHARACTERS / 8];
  BOOLEAN AllHigh;
  BOOLEAN Negated;
  UINT32 FirstHighRange;
  UINT32 HighRangeCount;
};

struct RegexProgram {
  const RegexInstruction *Code;
  UINT32 CodeCount;
  const RegexClassSet *Classes;
  const RegexRange *HighRanges;
  UINT32 GroupCount; // capturing groups of the pattern, without the whole match
};

inline bool RegexClassContains(const RegexProgram &Program, const RegexClassSet &Class, CHAR16 Character) {
  bool Inside = false;
  if (Character < REGEX_LOW_CHARACTERS) {
    Inside = (Class.Low[Character >> 3] & (1u << (Character & 7))) != 0;
  } else if (Class.AllHigh) {
    Inside = true;
  } else {
    for (UINT32 Index = 0; Index < Class.HighRangeCount && !Inside; Index++) {
      const RegexRange &Range = Program.HighRanges[Class.FirstHighRange + Index];
      Inside = Character >= Range.First && Character <= Range.Last;
    }
  }
  return Inside != (Class.Negated != FALSE);
}
