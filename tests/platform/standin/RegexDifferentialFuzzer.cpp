// Differential fuzzing of the regular-expression engine against PCRE2. The first byte chooses
// the pattern: one of a few fixed ones (the manifest record pattern first), or one assembled from
// the following bytes out of the engine's syntax, up to a 0xFF byte. The rest becomes UTF-16 text
// drawn mostly from the characters those patterns care about. Whenever the engine accepts a
// pattern, PCRE2 must accept it too and both must report the same match and captures; whenever
// the engine calls a pattern malformed, PCRE2 must agree. Nothing may be left in pool.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RegexOracle.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"

namespace {

const std::u16string FixedPatterns[] = {
    regex_oracle::ManifestPattern,
    u"(a|ab)(c|bcd)(d*)",
    u"^[[:word:]]+?(\\d*)$",
    u"(?:(\\s)|[^\\s\\x{100}-\\x{2000}])+x?",
    u"[[:punct:][:cntrl:]]+(.)|(\\\\)",
    u"((a+?)|b)*c",
};

const char16_t *const PatternTokens[] = {
    u"a",         u"b",          u"x",          u"0",        u"9",      u"_",   u" ",         u"\t",
    u"\n",        u"\r",         u"-",          u"\u00e9",   u"\u0100", u"(",   u")",         u"(?:",
    u"|",         u"*",          u"+",          u"?",        u"*?",     u"+?",  u"??",        u".",
    u"^",         u"$",          u"[",          u"]",        u"[^",     u"\\d", u"\\w",       u"\\s",
    u"\\D",       u"\\W",        u"\\S",        u"\\.",      u"\\\\",   u"\\/", u"[:digit:]", u"[:word:]",
    u"[:blank:]", u"[:xdigit:]", u"[:^alpha:]", u"\\x{100}", u"\\x41",  u"\\n",
};

const char16_t TextAlphabet[] = {
    u'a', u'b', u'c',      u'd',      u'x',      u'A',      u'F',      u'f',      u'G',      u'0',      u'1',
    u'9', u'_', u'-',      u'.',      u'/',      u'\\',     u' ',      u'\t',     u'\r',     u'\n',     u'\x0b',
    u'!', u':', u'\u00a0', u'\u00e9', u'\u00ff', u'\u0100', u'\u0150', u'\u2000', u'\u2001', u'\ufffe', u'\uffff',
};

std::u16string AssemblePattern(const uint8_t *&Data, const uint8_t *End) {
  std::u16string Pattern;
  for (; Data < End && *Data != 0xFF; Data++) {
    Pattern += PatternTokens[*Data % (sizeof(PatternTokens) / sizeof(PatternTokens[0]))];
  }
  if (Data < End) {
    Data++; // the 0xFF
  }
  return Pattern;
}

// Bytes below 0xF0 pick from the alphabet; a byte from 0xF0 takes the next two as one code unit.
std::u16string AssembleText(const uint8_t *Data, const uint8_t *End) {
  std::u16string Text;
  while (Data < End) {
    const uint8_t Byte = *Data++;
    if (Byte < 0xF0 || End - Data < 2) {
      Text += TextAlphabet[Byte % (sizeof(TextAlphabet) / sizeof(TextAlphabet[0]))];
      continue;
    }
    const char16_t Unit = static_cast<char16_t>(Data[0] | (Data[1] << 8));
    Data += 2;
    Text += Unit == 0 ? u'\x01' : Unit;
  }
  return Text;
}

bool StartsWith(const std::u16string &Text, size_t Index, const std::u16string &Prefix) {
  return Text.compare(Index, Prefix.size(), Prefix) == 0;
}

// PCRE2 10.42 loses the characters above 0xFF that a complement (\D \S \W [:^name:]) brought
// into a bracket once a POSIX class follows it there: "[\S[:xdigit:]]" fails on U+0100 while
// "[[:xdigit:]\S]" matches. Such patterns have no trustworthy answer to compare with.
bool Pcre2MisreadsBracket(const std::u16string &Pattern) {
  bool InBracket = false;
  bool ComplementSeen = false;
  for (size_t Index = 0; Index < Pattern.size(); Index++) {
    if (!InBracket && Pattern[Index] == u'\\') {
      Index++; // an escaped character, '[' included
    } else if (!InBracket) {
      InBracket = Pattern[Index] == u'[';
      ComplementSeen = false;
      // A '^' and a ']' right after the opening are members, not the end.
      Index += InBracket && StartsWith(Pattern, Index + 1, u"^") ? 1 : 0;
      Index += InBracket && StartsWith(Pattern, Index + 1, u"]") ? 1 : 0;
    } else if (StartsWith(Pattern, Index, u"\\D") || StartsWith(Pattern, Index, u"\\S") ||
               StartsWith(Pattern, Index, u"\\W")) {
      ComplementSeen = true;
      Index++;
    } else if (StartsWith(Pattern, Index, u"\\")) {
      Index++; // an escaped character, ']' included
    } else if (StartsWith(Pattern, Index, u"[:")) {
      if (ComplementSeen) {
        return true;
      }
      ComplementSeen = StartsWith(Pattern, Index, u"[:^");
      const size_t End = Pattern.find(u":]", Index + 2);
      Index = End == std::u16string::npos ? Pattern.size() : End + 1;
    } else if (Pattern[Index] == u']') {
      InBracket = false;
    }
  }
  return false;
}

[[noreturn]] void Fail(const char *What, const std::u16string &Pattern, const std::u16string &Text,
                       const regex_oracle::Outcome &Ours, const regex_oracle::Outcome &Theirs) {
  std::fprintf(stderr, "%s\npattern %s\ntext    %s\nours    %s\nPCRE2   %s\n", What,
               regex_oracle::Printable(Pattern).c_str(), regex_oracle::Printable(Text).c_str(),
               regex_oracle::Describe(Ours).c_str(), regex_oracle::Describe(Theirs).c_str());
  std::abort();
}

sim::Simulator *Firmware = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Firmware = new sim::Simulator();
  InitializeDriverLib(Firmware->Boot().Images.FirmwareImage(), Firmware->SystemTable());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  const uint8_t *Next = Data + 1;
  const uint8_t *End = Data + Size;
  const size_t FixedCount = sizeof(FixedPatterns) / sizeof(FixedPatterns[0]);
  const std::u16string Pattern = Data[0] < 0x80 ? FixedPatterns[Data[0] % FixedCount] : AssemblePattern(Next, End);
  const std::u16string Text = AssembleText(Next, End);

  const regex_oracle::Outcome Ours = regex_oracle::EngineSearch(Pattern, Text);
  if (!Firmware->Memory.Outstanding().empty()) {
    Fail("pool left behind", Pattern, Text, Ours, {});
  }
  if (Ours.Status == EFI_UNSUPPORTED) {
    return 0;
  }
  const regex_oracle::Outcome Theirs = regex_oracle::Pcre2Search(Pattern, Text);
  if (Theirs.Status == EFI_ABORTED || Pcre2MisreadsBracket(Pattern)) {
    return 0; // PCRE2 hit its backtracking limit, or a pattern it gets wrong
  }
  if (Ours.Status == EFI_INVALID_PARAMETER) {
    if (Theirs.Status != EFI_INVALID_PARAMETER) {
      Fail("refused as malformed, but PCRE2 accepts it", Pattern, Text, Ours, Theirs);
    }
    return 0;
  }
  if (!(Ours == Theirs)) {
    Fail("different result", Pattern, Text, Ours, Theirs);
  }
  return 0;
}
