// A regular-expression engine for the Perl-syntax patterns firmware components hand to the
// regular-expression service: compiled once into an NFA program, then run over UTF-16 text by a
// breadth-first simulation that keeps one thread per instruction. The time of a search grows with
// the length of the text times the size of the pattern, never exponentially, and its memory is
// fixed by the pattern alone. Each UTF-16 code unit is one character.
//
// Supported: literal characters; the escapes \n \r \t \f \e \a, \xhh and \x{h..h}, a backslash
// before any other character that is not a letter or digit; \d \w \s and their negations; '.'
// (any character but a line feed); bracket expressions with ranges, negation, the escapes above
// and the POSIX classes [:name:] and [:^name:]; the quantifiers * + ? and their lazy forms; groups
// with and without capture; alternation; ^ (start of text) and $ (end of text, or before a line
// feed that ends it).
//
// The classes mean what they mean in the C locale: only ASCII characters are letters, digits,
// word characters or blanks. That is the meaning Perl gives them for 8-bit text, which is what
// the manifests matched here are made of.
//
// Everything else is refused instead of being matched differently from Perl: EFI_INVALID_PARAMETER
// for a pattern Perl would reject too, EFI_UNSUPPORTED for valid Perl this engine does not run
// (counted repeats, back-references, look-around, possessive quantifiers, inline options, \b and
// the other letter escapes, and a * or + over something that can match the empty string, whose
// capture rules a breadth-first search does not reproduce).
#pragma once

#include "RegexProgram.h"

// Sizes the engine refuses to go beyond, so that neither the compiler's recursion nor the
// matcher's memory can be driven up by an outside pattern.
inline constexpr UINTN REGEX_MAX_PATTERN_LENGTH = 1024;
inline constexpr UINTN REGEX_MAX_GROUPS = 32;
inline constexpr UINTN REGEX_MAX_NESTING = 32;

// Start of a capture that took no part in the match.
inline constexpr UINTN REGEX_UNSET = ~static_cast<UINTN>(0);

// Where a capture lies in the searched text, in characters from its start.
struct RegexSpan {
  UINTN Start;
  UINTN Length;
};

// Compiles Pattern (terminated by NUL) into a new pool program for RegexFreeProgram.
// EFI_INVALID_PARAMETER, EFI_UNSUPPORTED as above; EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS RegexCompile(const CHAR16 *Pattern, RegexProgram **Program);
// The program is one pool block, so FreePool (or a PoolPtr) frees it as well.
VOID RegexFreeProgram(RegexProgram *Program);

// Captures a search reports: the whole match and then every group of the pattern.
UINTN RegexCaptureCount(const RegexProgram *Program);

// Finds the first match in Text (terminated by NUL) that Perl would report: the leftmost start,
// and from there the alternative and repeat counts a backtracking matcher would try first. On a
// match Captures (RegexCaptureCount entries) receives the spans, with Start REGEX_UNSET for a group
// that took no part; without one Captures is left alone. The working memory comes from pool and
// is returned before the call ends: EFI_OUT_OF_RESOURCES when there is none.
[[nodiscard]] EFI_STATUS RegexSearch(const RegexProgram *Program, const CHAR16 *Text, BOOLEAN *Matched,
                                     RegexSpan *Captures);
