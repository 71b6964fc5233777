// Two ways to search a UTF-16 text with a Perl pattern: our engine, and PCRE2 (16-bit code units,
// no UTF, the C locale's classes, line feed as the newline) as the independent checker. Both give
// the outcome in the same shape so tests and the fuzzer compare them field by field.
#pragma once

#include <string>
#include <vector>

#include "platform/standin/RegexEngine.h"

inline bool operator==(const RegexSpan &A, const RegexSpan &B) { return A.Start == B.Start && A.Length == B.Length; }

namespace regex_oracle {

struct Outcome {
  // Of compiling: PCRE2's compile errors read as EFI_INVALID_PARAMETER. EFI_ABORTED when PCRE2
  // gave up matching (its backtracking limit), so there is nothing to compare with.
  EFI_STATUS Status = EFI_SUCCESS;
  bool Matched = false;
  std::vector<RegexSpan> Captures; // the whole match and every group; REGEX_UNSET for no part

  bool operator==(const Outcome &) const = default;
};

// Needs gBS pointing at boot services (a simulator), since the engine works from pool.
Outcome EngineSearch(const std::u16string &Pattern, const std::u16string &Text);
Outcome Pcre2Search(const std::u16string &Pattern, const std::u16string &Text);

// For failure messages: the text with control and non-ASCII characters escaped, and an outcome.
std::string Printable(const std::u16string &Text);
std::string Describe(const Outcome &Result);

// The record pattern of recovery manifests: the last bracket holds a real line feed and carriage
// return, not escapes.
inline const std::u16string ManifestPattern =
    u"([[:xdigit:]]+)[[:blank:]]+([[:word:].\\/\\\\_-]+)[[:blank:]]+([[:digit:]]+)[[:blank:]\n\r]*";

} // namespace regex_oracle
