// Paths on a volume: joining, the normalised '/'-separated form, and the keep-list test that
// decides which paths a tree delete leaves alone.
#pragma once

#include "platform/uefi/Base.h"
#include "platform/lib/Owners.h"

// Modes of ConvertPathSeparators; any other value leaves the path as it is.
inline constexpr UINTN PathSeparatorsToSlash = 0;
inline constexpr UINTN PathSeparatorsToBackslash = 1;

// Both '\' and '/' separate path components wherever a path is read.
constexpr bool IsPathSeparator(CHAR16 Character) { return Character == u'\\' || Character == u'/'; }

VOID ConvertPathSeparators(CHAR16 *Path, UINTN Mode);

// Base followed by Tail, with a '/' between them only when Base does not end in a separator and
// Tail does not begin with one (so both separators stay when each has one). An empty Base gives
// Tail alone. Empty on a missing argument, a result over the safe-string limit, or no memory.
[[nodiscard]] PoolPtr<CHAR16> JoinPath(const CHAR16 *Base, const CHAR16 *Tail);

// The join of both, or a copy of whichever is given, with every '\' turned into '/'; empty when
// neither is given.
[[nodiscard]] PoolPtr<CHAR16> MakeNormalisedPath(const CHAR16 *Base, const CHAR16 *Tail);

// TRUE when Path and Entry agree up to the shorter one's length and the longer one goes on at a
// component boundary there: Path is a folder on the way to Entry, Entry itself, or inside it. A
// missing Path or Entry matches. Characters are compared exactly.
BOOLEAN PathPrefixMatches(const CHAR16 *Path, const CHAR16 *Entry);

// TRUE when Path, with its separators turned into '/' and its letters A-Z into lower case,
// matches one of the Count entries of List (which are written in that form already). An absent
// list or a count of 0 keeps nothing.
BOOLEAN IsPathKept(const CHAR16 *Path, const CHAR16 *const *List, UINTN Count);
