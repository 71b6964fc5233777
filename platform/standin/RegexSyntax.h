// The parser of the regular-expression engine: pattern text to a syntax tree whose nodes know
// whether they can match the empty string. The tree lives in caller-supplied tables sized from
// the pattern's length (see RegexSyntaxCapacity), so parsing itself allocates nothing.
#pragma once

#include "RegexCharClass.h"

enum class RegexNodeKind : UINT8 {
  Char,
  Any,
  Class,
  TextBegin,
  TextEnd,
  Concat,    // the items from Child on, in order; none matches the empty string
  Alternate, // the alternatives from Child on, the first one preferred
  Group,     // Child, captured as group Value (0 for a group without capture)
  Repeat,    // Child, skippable when Optional, repeatable when Loops
};

inline constexpr UINT32 REGEX_NO_NODE = 0xFFFFFFFF;

struct RegexNode {
  RegexNodeKind Kind;
  BOOLEAN Nullable; // can match the empty string
  BOOLEAN Optional;
  BOOLEAN Loops;
  BOOLEAN Greedy; // a Repeat tries one more round before it tries to stop
  UINT32 Value;   // the character, the class index or the group number
  UINT32 Child;
  UINT32 Next; // the next item of the enclosing Concat or Alternate
};

struct RegexSyntaxTree {
  RegexNode *Nodes;
  UINT32 NodeCount;
  UINT32 NodeCapacity;
  RegexClassSet *Classes;
  UINT32 ClassCount;
  UINT32 ClassCapacity;
  RegexRangeTable HighRanges;
  UINT32 Root;
  UINT32 GroupCount;
};

// Table sizes that hold the tree of any pattern of Length characters: every character adds at most
// three nodes (a group's own node, its alternation and its first sequence) and at most one class
// or one range above 0xFF.
struct RegexSyntaxCapacity {
  UINT32 Nodes;
  UINT32 Classes;
  UINT32 HighRanges;
};
RegexSyntaxCapacity RegexSyntaxCapacityFor(UINTN Length);

// Adds an empty class to Tree. EFI_OUT_OF_RESOURCES when its table is full.
[[nodiscard]] EFI_STATUS RegexSyntaxNewClass(RegexSyntaxTree *Tree, RegexClassSet **Class, UINT32 *Index);

// Parses Length characters of Pattern into Tree, whose tables and capacities the caller has set.
// EFI_INVALID_PARAMETER for a malformed pattern, EFI_UNSUPPORTED for what the engine does not run.
[[nodiscard]] EFI_STATUS RegexParse(const CHAR16 *Pattern, UINTN Length, RegexSyntaxTree *Tree);
