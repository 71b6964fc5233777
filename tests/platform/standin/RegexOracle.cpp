/*
 * Runs a pattern over a text through the engine and through PCRE2, and brings both results to one
 * Outcome that can be compared with ==. A pattern that fails to compile ends either path with a
 * status and nothing else. A search without a match leaves Captures empty, while a match puts the
 * whole match at index 0 and the groups after it. Printable and Describe only format these values
 * for messages.
 */
#include "RegexOracle.h"

// Has to come before pcre2.h: it makes the generic names mean the 16-bit functions and types,
// which the casts from char16_t below rely on.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdio>
#include <memory>

namespace regex_oracle {

Outcome EngineSearch(const std::u16string &Pattern, const std::u16string &Text) {
  Outcome Result;
  RegexProgram *Program = nullptr;
  Result.Status = RegexCompile(Pattern.c_str(), &Program);
  if (EFI_ERROR(Result.Status)) {
    return Result;
  }
  std::vector<RegexSpan> Spans(RegexCaptureCount(Program));
  BOOLEAN Matched = FALSE;
  Result.Status = RegexSearch(Program, Text.c_str(), &Matched, Spans.data());
  // Freed before the search status matters, so a failed search leaves no program in pool. The
  // spans live in our own vector and outlive it.
  RegexFreeProgram(Program);
  Result.Matched = Matched != FALSE;
  if (Result.Matched) {
    Result.Captures = Spans;
  }
  return Result;
}

namespace {

struct CodeDeleter {
  void operator()(pcre2_code *Code) const { pcre2_code_free(Code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data *Data) const { pcre2_match_data_free(Data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context *Context) const { pcre2_compile_context_free(Context); }
};

} // namespace

Outcome Pcre2Search(const std::u16string &Pattern, const std::u16string &Text) {
  Outcome Result;
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> Context(pcre2_compile_context_create(nullptr));
  // Set explicitly because the default is a build option of PCRE2, and it decides what '.' refuses
  // and where '$' matches before a final line end.
  pcre2_set_newline(Context.get(), PCRE2_NEWLINE_LF);
  int Error = 0;
  PCRE2_SIZE ErrorOffset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.c_str()),
                                                              Pattern.size(), 0, &Error, &ErrorOffset, Context.get()));
  if (!Code) {
    Result.Status = EFI_INVALID_PARAMETER;
    return Result;
  }
  uint32_t Groups = 0;
  pcre2_pattern_info(Code.get(), PCRE2_INFO_CAPTURECOUNT, &Groups);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> Data(pcre2_match_data_create_from_pattern(Code.get(), nullptr));
  // The engine reads the text up to its terminator, as the firmware service does.
  const std::u16string Searched = Text.substr(0, Text.find(u'\0'));
  const int Rc = pcre2_match(Code.get(), reinterpret_cast<PCRE2_SPTR>(Searched.c_str()), Searched.size(), 0, 0,
                             Data.get(), nullptr);
  if (Rc == PCRE2_ERROR_NOMATCH) {
    return Result;
  }
  if (Rc < 0) {
    // Backtracking ran into PCRE2's match limit: the checker has no answer for this input.
    Result.Status = EFI_ABORTED;
    return Result;
  }
  Result.Matched = true;
  const PCRE2_SIZE *Vector = pcre2_get_ovector_pointer(Data.get());
  for (uint32_t Group = 0; Group <= Groups; Group++) {
    // Rc is one more than the highest group that took part. For (a)|b on "b" it is 1, so group 1
    // lies beyond it; for (a)|(b) it is 3 and group 1 is marked PCRE2_UNSET instead.
    const bool Set = Group < static_cast<uint32_t>(Rc) && Vector[2 * Group] != PCRE2_UNSET;
    // PCRE2 gives start and end, a RegexSpan start and length: 7 and 9 become {7, 2}.
    Result.Captures.push_back(Set ? RegexSpan{Vector[2 * Group], Vector[2 * Group + 1] - Vector[2 * Group]}
                                  : RegexSpan{REGEX_UNSET, 0});
  }
  return Result;
}

std::string Printable(const std::u16string &Text) {
  std::string Out;
  for (char16_t Character : Text) {
    if (Character >= 0x20 && Character < 0x7F) {
      Out += static_cast<char>(Character);
    } else {
      // The longest escape, \x{ffff}, takes 8 characters and the terminator.
      char Buffer[16];
      std::snprintf(Buffer, sizeof(Buffer), "\\x{%x}", static_cast<unsigned>(Character));
      Out += Buffer;
    }
  }
  return Out;
}

std::string Describe(const Outcome &Result) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof(Buffer), "status %#llx, ", static_cast<unsigned long long>(Result.Status));
  std::string Out = Buffer;
  if (!Result.Matched) {
    return Out + "no match";
  }
  for (const RegexSpan &Span : Result.Captures) {
    if (Span.Start == REGEX_UNSET) {
      Out += "(unset) ";
    } else {
      std::snprintf(Buffer, sizeof(Buffer), "(%zu,+%zu) ", static_cast<size_t>(Span.Start),
                    static_cast<size_t>(Span.Length));
      Out += Buffer;
    }
  }
  return Out;
}

} // namespace regex_oracle
