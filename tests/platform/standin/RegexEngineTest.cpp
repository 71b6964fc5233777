// The engine against PCRE2: for every case both must agree on whether there is a match, where it
// is, and where every group is. The cases lean on the manifest record pattern, and then on the
// places where a non-backtracking matcher most easily differs from Perl: which alternative and
// how many repeats win, captures inside repeats, anchors and the edges of classes.
#include <gtest/gtest.h>

#include "RegexOracle.h"
#include "support/SimulatorTest.h"

namespace {

using regex_oracle::EngineSearch;
using regex_oracle::ManifestPattern;
using regex_oracle::Pcre2Search;

const std::u16string Digest = u"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

struct DifferentialCase {
  std::u16string Pattern;
  std::u16string Text;
};

class RegexEngineTest : public SimulatorTest {
protected:
  void ExpectSameAsPcre2(const DifferentialCase &Case) {
    const regex_oracle::Outcome Ours = EngineSearch(Case.Pattern, Case.Text);
    const regex_oracle::Outcome Theirs = Pcre2Search(Case.Pattern, Case.Text);
    ASSERT_EQ(Theirs.Status, EFI_SUCCESS) << "PCRE2 rejects " << regex_oracle::Printable(Case.Pattern);
    EXPECT_EQ(Ours, Theirs) << "pattern " << regex_oracle::Printable(Case.Pattern) << "\ntext "
                            << regex_oracle::Printable(Case.Text) << "\nours   " << regex_oracle::Describe(Ours)
                            << "\nPCRE2  " << regex_oracle::Describe(Theirs);
  }
  template <size_t N> void ExpectAllSameAsPcre2(const DifferentialCase (&Cases)[N]) {
    for (const DifferentialCase &Case : Cases) {
      ExpectSameAsPcre2(Case);
    }
  }
};

TEST_F(RegexEngineTest, ManifestPatternFindsWhatPcre2FindsOnWellFormedAndMalformedLines) {
  const std::u16string Cases[] = {
      Digest + u" efi\\boot\\bootx64.efi 1048576\r\n",
      Digest + u"\tefi/boot/bootx64.efi\t7\n",
      Digest + u" a.b 0007   \r\n\r\n\n" + Digest + u" c 1\n",
      Digest + u" efi\\boot\\bootx64.efi 1048576",         // no line end at the end of the text
      u"agent_version=12\r\n" + Digest + u" x.efi 12\r\n", // the header line is searched past
      u"ABCDEF ../up-one/_x_.bin 99999999999999999999999\r\n",
      Digest + u"0 too-long.efi 5\n",              // more digits than a digest holds
      Digest + u" my file.efi 12\r\n",             // a blank inside the path
      Digest + u" efi\\boot\\bootx64.efi\r\n",     // no size
      Digest + u" efi\\boot\\bootx64.efi 12a\r\n", // the size stops at the letter
      Digest + u"  \t  spaced.efi \t 3 \t \r\n",
      u"xyz " + Digest + u" x 1\n",        // digest preceded by letters that are not hex
      u"g" + Digest.substr(1) + u" x 1\n", // the match starts after the 'g'
      Digest + u" caf\u00e9.efi 3\r\n",    // U+00E9 is no word character here
      Digest + u" \u0100\u2000.efi 3\r\n" + Digest + u" ok 4\n",
      Digest + u" x 1\r\n" + std::u16string(1, u'\0') + Digest + u" hidden 2\n", // the text ends at its NUL
      u"no record at all\r\n",
      u"",
      u"\r\n\r\n",
  };
  for (const std::u16string &Text : Cases) {
    ExpectSameAsPcre2({ManifestPattern, Text});
  }
}

TEST_F(RegexEngineTest, WalkingAManifestRecordByRecordConsumesWhatPcre2Consumes) {
  const std::u16string Manifest = u"agent_version=3\r\n" + Digest + u" efi\\boot\\bootx64.efi 1048576\r\n\r\n" +
                                  Digest + u"\tefi/kx/a.bin 1 \n" + u"junk line\n" + Digest + u" last 22";
  for (size_t Position = Manifest.find(u'\n') + 1;;) {
    const std::u16string Rest = Manifest.substr(Position);
    const regex_oracle::Outcome Ours = EngineSearch(ManifestPattern, Rest);
    ASSERT_EQ(Ours, Pcre2Search(ManifestPattern, Rest)) << "at " << Position;
    if (!Ours.Matched) {
      break;
    }
    Position += Ours.Captures[0].Start + Ours.Captures[0].Length;
  }
}

// Which of several ways to match wins: Perl tries alternatives left to right and repeats greedily
// (or lazily) and reports the first success, not the longest one.
TEST_F(RegexEngineTest, PriorityAndCapturesFollowPerl) {
  const DifferentialCase Cases[] = {
      {u"a|ab", u"abc"},
      {u"(a|ab)(c|bcd)(d*)", u"abcd"},
      {u"(a+)(b+)?", u"aab"},
      {u"(a+?)(a*)", u"aaa"},
      {u"(a*?)b", u"aab"},
      {u"x(a|b)??y", u"xay"},
      {u"(a)|b", u"b"},
      {u"(?:(a)|b)+", u"ab"},
      {u"(?:(a)|(b))+", u"abab"},
      {u"((a)(b))+c", u"ababc"},
      {u"(a)?b", u"b"},
      {u"(?:ab)+c", u"abababc"},
      {u"(x*)(x+)", u"xxxx"},
      {u"(\\d+)-(\\d+)?", u"12-"},
      {u"(a|b)*c", u"abbac"},
      {u"b", u"aaab"},
      {u"", u"abc"},
      {u"(|a)b", u"ab"},
      {u"a|", u"b"},
  };
  ExpectAllSameAsPcre2(Cases);
}

TEST_F(RegexEngineTest, AnchorsDotAndEscapesMatchPerl) {
  const DifferentialCase Cases[] = {
      {u"^abc$", u"abc"},
      {u"^abc$", u"abc\n"},
      {u"^abc$", u"abc\n\n"},
      {u"c$", u"abc\nabc"},
      {u"^b", u"ab"},
      {u"a.c", u"a\nc abc"},
      {u".+", u"\u00e9\u2000\uffff\n"},
      {u"\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\\\\\/\\^\\$", u"x.*+?()[]{}|\\/^$"},
      {u"\\t\\n\\r\\f\\e\\a", u"\t\n\r\f\x1b\a"},
      {u"\\x41\\x{263a}\\x{0042}", u"A\u263aB"},
      {u"\\d+\\s\\w+", u"x 12\x0b_ab9"},
      {u"\\D\\W\\S", u"1a+ -x"},
      {u"]", u"a]"},
  };
  ExpectAllSameAsPcre2(Cases);
}

TEST_F(RegexEngineTest, BracketExpressionsMatchPerl) {
  const DifferentialCase Cases[] = {
      {u"[^a-z]+", u"abcDEF12ghi"},
      {u"[]a]+", u"x]a]b"},
      {u"[^]a]+", u"]]bc"},
      {u"[a-]+", u"x-a-b"},
      {u"[-a]+", u"x-a-b"},
      {u"[\\]\\\\\\-]+", u"a]\\-b"},
      {u"[\\d]+[\\D]", u"12x"},
      {u"[\\W\\d]+", u"ab1+ \u00e9c"},
      {u"[[:^digit:]]+", u"12ab\u0100 3"},
      {u"[[:alpha:][:digit:]]+", u"-ab12_"},
      {u"[[:punct:]]+", u"a!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~b"},
      {u"[[:space:]]+", u"a \t\n\x0b\f\rb"},
      {u"[[:cntrl:]]+", u"a\x01\x1f\x7f b"},
      {u"[[:upper:]][[:lower:]]+", u"abCdef"},
      {u"[[:graph:]]+", u" ab~ "},
      {u"[[:print:]]+", u"\x01 ab~\x7f"},
      {u"[[:alnum:]]+", u"--aZ09--"},
      {u"[[:ascii:]]+", u"\u00e9ab\x7f\u0080"},
      {u"[[:xdigit:]]+", u"xyzABCDEFGabcdefg"},
      {u"[[:blank:]]+", u"a \t\u00a0b"},
      {u"[[:word:]]+", u"-\u00e9a_9\u00aa-"},
      {u"[\\x{100}-\\x{200}]+", u"a\u0100\u0150\u0200\u0201"},
      {u"[^\\x{100}-\\x{200}]+", u"\u0150ab\u0201\u0150"},
      {u"[\\xf0-\\x{110}]+", u"a\u00ef\u00f0\u0105\u0110\u0111"},
      {u"[^\\d\\x{2000}]+", u"1\u2000ab\u2001\u2000"},
      {u"[\t\n\r ]+", u"a \t\r\nb"},
  };
  ExpectAllSameAsPcre2(Cases);
}

// The members of a bracket form a union whatever their order. PCRE2 10.42 drops the characters
// above 0xFF of a complement (\S, \D, [:^alpha:]) that a POSIX class follows, so it is asked
// about the order it reads correctly.
TEST_F(RegexEngineTest, BracketMembersFormAUnionInAnyOrder) {
  struct OrderCase {
    std::u16string Pattern;
    std::u16string Reordered;
    std::u16string Text;
  };
  const OrderCase Cases[] = {
      {u"[\\S[:xdigit:]]+", u"[[:xdigit:]\\S]+", u" \u0100a\u2000 "},
      {u"[^\\D[:alpha:]]+", u"[^[:alpha:]\\D]+", u"a\u03005 7"},
      {u"[^[:^alpha:][:digit:]]+", u"[^[:digit:][:^alpha:]]+", u"1\u0100!ab"},
  };
  for (const OrderCase &Case : Cases) {
    const regex_oracle::Outcome Ours = EngineSearch(Case.Pattern, Case.Text);
    EXPECT_EQ(Ours, EngineSearch(Case.Reordered, Case.Text)) << regex_oracle::Printable(Case.Pattern);
    EXPECT_EQ(Ours, Pcre2Search(Case.Reordered, Case.Text)) << regex_oracle::Printable(Case.Pattern);
  }
}

// What the engine refuses: syntax Perl rejects as well (EFI_INVALID_PARAMETER, and PCRE2 must
// reject it too), and valid Perl the engine does not run (EFI_UNSUPPORTED) rather than running it
// with different results.
TEST_F(RegexEngineTest, RefusesWhatItCannotMatchLikePerl) {
  struct RefusedCase {
    std::u16string Pattern;
    EFI_STATUS Status;
  };
  const RefusedCase Cases[] = {
      {u"*a", EFI_INVALID_PARAMETER},
      {u"a**", EFI_INVALID_PARAMETER},
      {u"(a", EFI_INVALID_PARAMETER},
      {u"a)", EFI_INVALID_PARAMETER},
      {u"[a", EFI_INVALID_PARAMETER},
      {u"[]", EFI_INVALID_PARAMETER},
      {u"[z-a]", EFI_INVALID_PARAMETER},
      {u"a\\", EFI_INVALID_PARAMETER},
      {u"[[:nonsense:]]", EFI_INVALID_PARAMETER},
      {u"[\\d-z]", EFI_INVALID_PARAMETER},
      {u"[a-\\d]", EFI_INVALID_PARAMETER},
      {u"\\x{10000}", EFI_INVALID_PARAMETER},
      {u"a{2}", EFI_UNSUPPORTED},
      {u"a{", EFI_UNSUPPORTED},
      {u"(a)\\1", EFI_UNSUPPORTED},
      {u"(?=a)", EFI_UNSUPPORTED},
      {u"(?i)a", EFI_UNSUPPORTED},
      {u"a++", EFI_UNSUPPORTED},
      {u"\\ba", EFI_UNSUPPORTED},
      {u"[\\b]", EFI_UNSUPPORTED},
      {u"\\Qa\\E", EFI_UNSUPPORTED},
      {u"\\x1", EFI_UNSUPPORTED},
      {u"(a*)*", EFI_UNSUPPORTED},
      {u"(a|)+", EFI_UNSUPPORTED},
      {u"(?:^)*a", EFI_UNSUPPORTED},
      {u"^*a", EFI_UNSUPPORTED},
      {u"[[.a.]]", EFI_UNSUPPORTED},
      {u"[a-c-e]", EFI_UNSUPPORTED},
      {u"[:alpha:]", EFI_UNSUPPORTED},
      {u"[[:alpha]", EFI_UNSUPPORTED},
  };
  for (const RefusedCase &Case : Cases) {
    EXPECT_EQ(EngineSearch(Case.Pattern, u"aaa").Status, Case.Status) << regex_oracle::Printable(Case.Pattern);
    if (Case.Status == EFI_INVALID_PARAMETER) {
      EXPECT_EQ(Pcre2Search(Case.Pattern, u"aaa").Status, EFI_INVALID_PARAMETER)
          << "PCRE2 accepts " << regex_oracle::Printable(Case.Pattern);
    }
  }
}

// The limits that keep an outside pattern from driving up the compiler's stack and the matcher's
// memory, each checked at the edge.
TEST_F(RegexEngineTest, SizeLimitsHoldAtTheirEdges) {
  const std::u16string Longest(REGEX_MAX_PATTERN_LENGTH, u'a');
  EXPECT_EQ(EngineSearch(Longest, Longest).Status, EFI_SUCCESS);
  EXPECT_EQ(EngineSearch(Longest + u"a", Longest).Status, EFI_UNSUPPORTED);

  std::u16string Groups;
  for (size_t Index = 0; Index < REGEX_MAX_GROUPS; Index++) {
    Groups += u"(a)";
  }
  EXPECT_EQ(EngineSearch(Groups, std::u16string(REGEX_MAX_GROUPS, u'a')).Captures.size(), REGEX_MAX_GROUPS + 1);
  EXPECT_EQ(EngineSearch(Groups + u"(a)", u"a").Status, EFI_UNSUPPORTED);

  const std::u16string Nested =
      std::u16string(REGEX_MAX_NESTING, u'(') + u"a" + std::u16string(REGEX_MAX_NESTING, u')');
  ExpectSameAsPcre2({Nested, u"xa"});
  EXPECT_EQ(EngineSearch(u"(?:" + Nested + u")", u"a").Status, EFI_UNSUPPORTED);
}

TEST_F(RegexEngineTest, EveryAllocationFailureIsReportedAndNothingLeaks) {
  for (unsigned long Nth = 1;; Nth++) {
    Sim.Memory.FailAllocation(Nth);
    const regex_oracle::Outcome Result = EngineSearch(ManifestPattern, Digest + u" a 1\n");
    Sim.Memory.FailAllocation(0);
    if (Result.Status == EFI_SUCCESS) {
      EXPECT_TRUE(Result.Matched);
      break;
    }
    EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES) << "allocation " << Nth;
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Sim.Memory.DescribeOutstanding();
  }
}

} // namespace
