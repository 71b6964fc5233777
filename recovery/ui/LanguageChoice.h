// Which of a package list's languages a string is shown in. Tags are matched as RFC 4646 prefixes:
// a supported tag matches a candidate when it is at least as long and begins with it, and a
// candidate that matches nothing is cut back at its last "-" and tried again, so "de-CH" finds
// "de-DE" through "de", while "nb-NO" finds nothing. Comparison is exact, case included.
#pragma once

#include "platform/uefi/Base.h"

// The first supported tag that Candidate (its first tag, up to ";") selects, as a new pool
// string; null when none matches or no buffer can be had.
CHAR8 *MatchLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Candidate);

// The language to fetch a string in, trying in turn: Language when given and not empty, the
// platform's "PlatformLang" variable when it exists, and SupportedLanguages itself (its first tag).
// A new pool string; null when nothing matches or no buffer can be had.
CHAR8 *ChooseLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language);
