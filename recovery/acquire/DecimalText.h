// Unsigned decimal text as a manifest writes sizes and versions. Leading spaces and tabs are
// skipped, digits are read up to the first other character, and a value beyond 2^64 - 1 becomes
// 0xFFFFFFFFFFFFFFFF: a number too large to be real is kept as the largest one rather than
// wrapped into a small plausible one.
#pragma once

#include "platform/uefi/Base.h"

// Text is terminated.
UINT64 DecimalTextToUint64(const CHAR16 *Text);
// Text is a run of Length bytes with no terminator of its own.
UINT64 AsciiDecimalTextToUint64(const CHAR8 *Text, UINTN Length);
