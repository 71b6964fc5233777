#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/SimulatorTest.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"

namespace {

// One row per format: the same format and arguments go through the UTF-16 and the 8-bit printer,
// and both must give Expected.
struct PrintCase {
  const char *Expected;
  const char *Format;
  std::function<UINTN(CHAR16 *, UINTN)> Unicode;
  std::function<UINTN(CHAR8 *, UINTN)> Ascii;
};

#define PRINT_CASE(Expected, Format, ...)                                                                              \
  PrintCase {                                                                                                          \
    Expected, Format, [](CHAR16 *Buffer, UINTN Size) { return UnicodeSPrint(Buffer, Size, u"" Format, __VA_ARGS__); }, \
        [](CHAR8 *Buffer, UINTN Size) { return AsciiSPrint(Buffer, Size, Format, __VA_ARGS__); }                       \
  }

// Formats without a conversion still need an argument list for the macro; a spare 0 is passed
// and never read.
const PrintCase PrintCases[] = {
    PRINT_CASE("Error 0x0000000f", "Error 0x%08x", 0xFu),
    PRINT_CASE("800000000000000e", "%08lx", 0x800000000000000EULL),
    PRINT_CASE("000A", "%04X", 10u),
    PRINT_CASE("deadbeef DEADBEEF", "%x %X", 0xDEADBEEFu, 0xDEADBEEFu),
    PRINT_CASE("abcdef0123456789 ABCDEF0123456789", "%lx %lX", 0xABCDEF0123456789ULL, 0xABCDEF0123456789ULL),
    PRINT_CASE("0 0", "%x %lx", 0u, 0ULL),
    PRINT_CASE("12345678", "%04x", 0x12345678u),
    PRINT_CASE("  5|12345|007", "%3d|%3d|%03d", 5, 12345, 7),
    PRINT_CASE("-42 -0042   -42", "%d %05d %5d", -42, -42, -42),
    PRINT_CASE("-2147483648 2147483647", "%d %d", INT32_MIN, INT32_MAX),
    PRINT_CASE("-9223372036854775808", "%ld", INT64_MIN),
    PRINT_CASE("4294967295 18446744073709551615", "%u %lu", UINT32_MAX, UINT64_MAX),
    PRINT_CASE("-1 4294967295", "%d %u", -1, 0xFFFFFFFFu),
    PRINT_CASE("wide narrow", "%s %a", u"wide", "narrow"),
    PRINT_CASE("(null) (null)", "%s %a", static_cast<const CHAR16 *>(nullptr), static_cast<const CHAR8 *>(nullptr)),
    PRINT_CASE("    ab|abcdef|   xy", "%6s|%3s|%5a", u"ab", u"abcdef", "xy"),
    PRINT_CASE("Z  Q", "%c%3c", u'Z', u'Q'),
    PRINT_CASE("0000000000001234 00000000deadbeef", "%p %p", reinterpret_cast<void *>(0x1234),
               reinterpret_cast<void *>(0xDEADBEEFULL)),
    PRINT_CASE("100%", "100%%", 0),
    PRINT_CASE("%q %5w 7", "%q %5w %d", 7),
    PRINT_CASE("end %", "end %", 0),
    PRINT_CASE("", "", 0),
    PRINT_CASE("Boot0003: PciRoot(0x0) status 0x800000000000000e", "Boot%04X: %s status 0x%lx", 3u, u"PciRoot(0x0)",
               0x800000000000000EULL),
};

template <typename CharT> std::basic_string<CharT> Widen(const std::string &Bytes) {
  std::basic_string<CharT> Result;
  for (char Byte : Bytes) {
    Result.push_back(static_cast<CharT>(static_cast<UINT8>(Byte)));
  }
  return Result;
}

// Prints one case into a buffer of Capacity characters (plus Extra bytes) followed by guard
// characters; checks the return value, the text, the terminator and that nothing was written
// past the buffer.
template <typename CharT, typename Printer>
void CheckCase(const PrintCase &Case, const Printer &Print, UINTN Capacity, UINTN Extra) {
  const std::basic_string<CharT> Full = Widen<CharT>(Case.Expected);
  constexpr CharT Guard = static_cast<CharT>(0x7E);
  std::vector<CharT> Buffer(Capacity + 4, Guard);
  const UINTN Written = Print(Buffer.data(), Capacity * sizeof(CharT) + Extra);

  const std::string Where = std::string("\"") + Case.Format + "\" into " + std::to_string(Capacity) + " characters (" +
                            (sizeof(CharT) == 2 ? "UTF-16" : "8-bit") + ")";
  if (Capacity == 0) {
    EXPECT_EQ(Written, 0u) << Where;
    EXPECT_EQ(Buffer[0], Guard) << Where << ": a buffer without room for the terminator was written";
    return;
  }
  const UINTN Kept = Min<UINTN>(Full.size(), Capacity - 1);
  EXPECT_EQ(Written, Kept) << Where;
  EXPECT_EQ(std::basic_string<CharT>(Buffer.data(), Kept), Full.substr(0, Kept)) << Where;
  EXPECT_EQ(Buffer[Kept], 0) << Where << ": not terminated";
  for (UINTN Index = Capacity; Index < Buffer.size(); Index++) {
    ASSERT_EQ(Buffer[Index], Guard) << Where << ": wrote past the buffer at " << Index;
  }
}

TEST(Print, EachConversionGivesTheExpectedText) {
  for (const PrintCase &Case : PrintCases) {
    CheckCase<CHAR16>(Case, Case.Unicode, 128, 0);
    CheckCase<CHAR8>(Case, Case.Ascii, 128, 0);
  }
}

// Every output cut at every length: always terminated, never past the buffer, and the return
// value is what was kept.
TEST(Print, OutputIsCutToTheBufferAndAlwaysTerminated) {
  for (const PrintCase &Case : PrintCases) {
    const UINTN Length = std::string(Case.Expected).size();
    for (UINTN Capacity = 0; Capacity <= Length + 1; Capacity++) {
      CheckCase<CHAR16>(Case, Case.Unicode, Capacity, 0);
      CheckCase<CHAR16>(Case, Case.Unicode, Capacity, 1); // an odd byte count holds no extra character
      CheckCase<CHAR8>(Case, Case.Ascii, Capacity, 0);
    }
  }
}

TEST(Print, NullBufferOrFormatWritesNothingHarmful) {
  EXPECT_EQ(UnicodeSPrint(nullptr, 64, u"%d", 1), 0u);
  EXPECT_EQ(AsciiSPrint(nullptr, 64, "%d", 1), 0u);
  CHAR16 Wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(UnicodeSPrint(Wide, sizeof(Wide), nullptr), 0u);
  EXPECT_EQ(Wide[0], 0);
  CHAR8 Narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), nullptr), 0u);
  EXPECT_EQ(Narrow[0], 0);
}

// The 8-bit printer narrows UTF-16 text and characters to their low byte; the UTF-16 printer
// widens 8-bit text byte by byte.
TEST(Print, TextCrossesCharacterWidthsByteForByte) {
  CHAR8 Narrow[16];
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), "%s%c", u"\u0141\u00E9", u'\u0142'), 3u);
  EXPECT_EQ(std::string(Narrow), "\x41\xE9\x42");
  CHAR16 Wide[16];
  EXPECT_EQ(UnicodeSPrint(Wide, sizeof(Wide), u"%a%c", "\xE9z", u'\u0142'), 3u);
  EXPECT_EQ(std::u16string(Wide), u"\u00E9z\u0142");
}

// A width larger than any buffer costs nothing beyond the buffer.
TEST(Print, HugeWidthIsCutLikeAnyText) {
  CHAR8 Narrow[8];
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), "%999999999999d|%099999999x", 1, 2u), 7u);
  EXPECT_EQ(std::string(Narrow), "       ");
}

// A string argument is read no further than the output needs: the argument below has no
// terminator and ends with the first character that no longer fits, so the sanitizer reports
// any read past it.
TEST(Print, StringArgumentIsReadOnlyAsFarAsTheOutputGoes) {
  const std::vector<CHAR16> Unterminated(6, u'k');
  CHAR8 Narrow[6];
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), "%s", Unterminated.data()), 5u);
  EXPECT_EQ(std::string(Narrow), "kkkkk");
}

UINTN PrintThrough(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  const UINTN Written = UnicodeVSPrint(Buffer, Size, Format, Marker);
  va_end(Marker);
  return Written;
}

TEST(Print, VaListVariantTakesTheSameArguments) {
  CHAR16 Wide[32];
  EXPECT_EQ(PrintThrough(Wide, sizeof(Wide), u"%a-%d-%lx", "v", -3, 0x1FFFFFFFFULL), 14u);
  EXPECT_EQ(std::u16string(Wide), u"v--3-1ffffffff");
}

using CatSPrintTest = SimulatorTest;

TEST_F(CatSPrintTest, ReturnsAPoolStringOfExactlyTheText) {
  CHAR16 *Text = CatSPrint(u"%s #%d of %a: 0x%08x", u"Boot", 2, "three", 0xABCu);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"Boot #2 of three: 0x00000abc");
  const auto Live = Sim.Memory.Outstanding();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Size, StrSize(Text));
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);
  FreePool(Text);

  CHAR16 *Empty = CatSPrint(u"");
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty[0], 0);
  FreePool(Empty);
}

TEST_F(CatSPrintTest, FailedAllocationIsNull) {
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(CatSPrint(u"%d", 5), nullptr);
}

// The longest string the limit allows is printed whole; one character more is refused instead
// of being cut short silently.
TEST_F(CatSPrintTest, TextBeyondTheLimitIsRefused) {
  std::vector<CHAR16> Longest(SAFE_STRING_MAX, u'w');
  Longest.back() = 0;
  CHAR16 *Text = CatSPrint(u"%s", Longest.data());
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(StrLen(Text), SAFE_STRING_MAX - 1);
  FreePool(Text);

  const unsigned long Before = Sim.Memory.AllocationCount();
  EXPECT_EQ(CatSPrint(u"%s!", Longest.data()), nullptr);
  EXPECT_EQ(Sim.Memory.AllocationCount(), Before);
}

} // namespace
