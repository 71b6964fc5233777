// Bracket expressions: "[...]" and "[^...]" with characters, ranges, escapes and POSIX classes,
// read into one class of the syntax tree.
#pragma once

#include "RegexEscape.h"
#include "RegexSyntax.h"

// Cursor is just past the '['; on success it is past the closing ']' and ClassIndex names the new
// class in Tree. EFI_INVALID_PARAMETER where Perl reports an error; EFI_UNSUPPORTED where Perl's
// reading depends on rules the engine does not copy.
[[nodiscard]] EFI_STATUS RegexParseBracket(RegexCursor *Cursor, RegexSyntaxTree *Tree, UINT32 *ClassIndex);
