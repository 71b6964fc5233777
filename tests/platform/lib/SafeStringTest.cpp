/*
 * Runs the bounded string routines for 8-bit and UTF-16 text through the same typed tests, then
 * checks conversion between the two widths and the duplicates that allocate from pool.
 * Strings<CharT> gives the routines of both widths the same names, Text builds inputs of either
 * width from bytes, and Buffer builds destinations with a guard character behind them. Copy cases
 * sit in a table: a row becomes a destination and a source, one call is made, and then status,
 * contents and guard are checked. The duplicate tests run on the simulator, whose pool records
 * show what was allocated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SimulatorTest.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"

namespace {

// The UTF-16 and 8-bit routines are one contract; each table below runs through both.
template <typename CharT> struct Strings;

// The primary template has no body, so a character type without a specialization fails to compile.
// Both specializations must keep the same member names and parameter order, because the typed
// tests reach the routines through these members.
template <> struct Strings<CHAR16> {
  static UINTN LenS(const CHAR16 *S, UINTN Max) { return StrnLenS(S, Max); }
  static UINTN Len(const CHAR16 *S) { return StrLen(S); }
  static UINTN Size(const CHAR16 *S) { return StrSize(S); }
  static INTN Cmp(const CHAR16 *A, const CHAR16 *B) { return StrCmp(A, B); }
  static INTN NCmp(const CHAR16 *A, const CHAR16 *B, UINTN N) { return StrnCmp(A, B, N); }
  static INTN ICmp(const CHAR16 *A, const CHAR16 *B) { return StriCmp(A, B); }
  static EFI_STATUS Cpy(CHAR16 *D, UINTN M, const CHAR16 *S) { return StrCpyS(D, M, S); }
  static EFI_STATUS NCpy(CHAR16 *D, UINTN M, const CHAR16 *S, UINTN N) { return StrnCpyS(D, M, S, N); }
  static EFI_STATUS Cat(CHAR16 *D, UINTN M, const CHAR16 *S) { return StrCatS(D, M, S); }
};

template <> struct Strings<CHAR8> {
  static UINTN LenS(const CHAR8 *S, UINTN Max) { return AsciiStrnLenS(S, Max); }
  static UINTN Len(const CHAR8 *S) { return AsciiStrLen(S); }
  static UINTN Size(const CHAR8 *S) { return AsciiStrSize(S); }
  static INTN Cmp(const CHAR8 *A, const CHAR8 *B) { return AsciiStrCmp(A, B); }
  static INTN NCmp(const CHAR8 *A, const CHAR8 *B, UINTN N) { return AsciiStrnCmp(A, B, N); }
  static INTN ICmp(const CHAR8 *A, const CHAR8 *B) { return AsciiStriCmp(A, B); }
  static EFI_STATUS Cpy(CHAR8 *D, UINTN M, const CHAR8 *S) { return AsciiStrCpyS(D, M, S); }
  static EFI_STATUS NCpy(CHAR8 *D, UINTN M, const CHAR8 *S, UINTN N) { return AsciiStrnCpyS(D, M, S, N); }
  static EFI_STATUS Cat(CHAR8 *D, UINTN M, const CHAR8 *S) { return AsciiStrCatS(D, M, S); }
};

// Test text is written once as bytes and widened byte by byte for the UTF-16 runs.
template <typename CharT> std::basic_string<CharT> Text(const std::string &Bytes) {
  std::basic_string<CharT> Result;
  for (char Byte : Bytes) {
    // The step through UINT8 prevents sign extension: where char is signed, 0xE9 is -23 and would
    // widen straight to 0xFFE9 instead of 0x00E9.
    Result.push_back(static_cast<CharT>(static_cast<UINT8>(Byte)));
  }
  return Result;
}

// A buffer with a guard character after DestMax, so a write past the end shows.
constexpr int Guard = 0x5A;
// Fills Chars + 1 elements with the guard value, then lays Initial and its terminator over the
// front. What lies behind the terminator keeps the guard value, so 4 characters with "ab" give
// 'a', 'b', 0, 0x5A, 0x5A. With Chars 0 the guard is the whole buffer.
template <typename CharT> std::vector<CharT> Buffer(UINTN Chars, const std::string &Initial = "") {
  std::vector<CharT> Result(Chars + 1, static_cast<CharT>(Guard));
  // The second bound cuts an Initial longer than Chars, so the guard element is not overwritten.
  for (size_t Index = 0; Index < Initial.size() && Index < Chars; Index++) {
    Result[Index] = static_cast<CharT>(static_cast<UINT8>(Initial[Index]));
  }
  // The comparison is strict because with Chars 3 and "abc" a terminator would land on index 3,
  // which is the guard.
  if (Initial.size() < Chars) {
    Result[Initial.size()] = 0; // Initial as long as the buffer stays unterminated
  }
  return Result;
}

// The fixture holds no state. A typed suite needs a class template to instantiate, and every test
// body then runs once with TypeParam as CHAR8 and once as CHAR16.
template <typename CharT> class SafeString : public ::testing::Test {};
using CharTypes = ::testing::Types<CHAR8, CHAR16>;
TYPED_TEST_SUITE(SafeString, CharTypes);

TYPED_TEST(SafeString, LengthsStopAtTheTerminatorOrTheBound) {
  using S = Strings<TypeParam>;
  const auto Hello = Text<TypeParam>("hello");
  EXPECT_EQ(S::Len(Hello.c_str()), 5u);
  // A bound below the length is returned as it is, here 3. A bound equal to the length gives 5, so
  // the terminator need not lie within the bound.
  EXPECT_EQ(S::LenS(Hello.c_str(), 3), 3u);
  EXPECT_EQ(S::LenS(Hello.c_str(), 5), 5u);
  EXPECT_EQ(S::LenS(Hello.c_str(), 0), 0u);
  EXPECT_EQ(S::LenS(nullptr, 10), 0u);
  EXPECT_EQ(S::Len(nullptr), 0u);
  // Size is in bytes and includes the terminator: 6 for CHAR8 and 12 for CHAR16. An empty string
  // still takes one character, which separates it from null, whose size is 0.
  EXPECT_EQ(S::Size(Hello.c_str()), 6 * sizeof(TypeParam));
  EXPECT_EQ(S::Size(Text<TypeParam>("").c_str()), sizeof(TypeParam));
  EXPECT_EQ(S::Size(nullptr), 0u);
}

// The limit counts the terminator: 999,999 characters are a string, 1,000,000 without a
// terminator are not. The unterminated buffer ends exactly at the limit, so reading one
// character further is caught by the address sanitizer.
TYPED_TEST(SafeString, LimitIncludesTheTerminator) {
  using S = Strings<TypeParam>;
  std::vector<TypeParam> Longest(SAFE_STRING_MAX, static_cast<TypeParam>('x'));
  Longest.back() = 0;
  EXPECT_EQ(S::Len(Longest.data()), SAFE_STRING_MAX - 1);
  EXPECT_EQ(S::Size(Longest.data()), SAFE_STRING_MAX * sizeof(TypeParam));

  std::vector<TypeParam> Unterminated(SAFE_STRING_MAX, static_cast<TypeParam>('x'));
  // Without a terminator, Len returns the limit itself, one more than the longest valid length, so
  // a caller can tell the two apart. Size reports the same condition as 0.
  EXPECT_EQ(S::Len(Unterminated.data()), SAFE_STRING_MAX);
  EXPECT_EQ(S::Size(Unterminated.data()), 0u);
  // A buffer compared with itself offers neither a difference nor a terminator, so the comparison
  // has to stop at the limit by itself and then report equality.
  EXPECT_EQ(S::Cmp(Unterminated.data(), Unterminated.data()), 0);
  EXPECT_EQ(S::ICmp(Unterminated.data(), Unterminated.data()), 0);
}

struct CompareCase {
  const char *First;
  const char *Second;
  int Sign;         // of StrCmp
  int CaselessSign; // of StriCmp
};

// Case alone decides some rows: 'A' (0x41) is below 'a' (0x61), so "ABC" sorts before "abc" until
// case is ignored. In the 0xE9 row, 233 is above 'z' (122), while a signed reading of -23 would
// reverse the order. '[' is 0x5B, below 'a' but above 'A' (0x41), so the last row pins down the
// direction of folding: lower case would give -1.
constexpr CompareCase CompareCases[] = {
    {"abc", "abc", 0, 0},  {"abc", "abd", -1, -1}, {"abd", "abc", 1, 1},
    {"ab", "abc", -1, -1}, {"abc", "ab", 1, 1},    {"", "", 0, 0},
    {"", "a", -1, -1},     {"ABC", "abc", -1, 0},  {"Boot0001", "BOOT0001", 1, 0},
    {"a\xE9", "az", 1, 1}, // characters compare as unsigned values
    {"[", "a", -1, 1},     // '[' sorts after letters folded to upper case
};

// Reduces a result to -1, 0 or 1, because the table fixes the direction of a comparison and not
// its magnitude. A routine may return a character difference or a plain -1.
int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TYPED_TEST(SafeString, ComparesByUnsignedCharacterValues) {
  using S = Strings<TypeParam>;
  for (const CompareCase &Case : CompareCases) {
    const auto A = Text<TypeParam>(Case.First);
    const auto B = Text<TypeParam>(Case.Second);
    EXPECT_EQ(Sign(S::Cmp(A.c_str(), B.c_str())), Case.Sign) << Case.First << " vs " << Case.Second;
    EXPECT_EQ(Sign(S::ICmp(A.c_str(), B.c_str())), Case.CaselessSign) << Case.First << " vs " << Case.Second;
  }
}

TYPED_TEST(SafeString, BoundedCompareLooksAtLengthCharactersOnly) {
  using S = Strings<TypeParam>;
  const auto A = Text<TypeParam>("BootOrder");
  const auto B = Text<TypeParam>("Boot0001");
  // The first four characters agree, so the bound hides the difference behind them. With 5, '0'
  // (0x30) meets 'O' (0x4F) and "Boot0001" comes first.
  EXPECT_EQ(S::NCmp(A.c_str(), B.c_str(), 4), 0);
  EXPECT_LT(S::NCmp(B.c_str(), A.c_str(), 5), 0);
  EXPECT_EQ(S::NCmp(A.c_str(), B.c_str(), 0), 0);
  // A bound far beyond the string must not carry the comparison past the terminator, since the
  // text holds just 9 characters.
  EXPECT_EQ(S::NCmp(A.c_str(), A.c_str(), 100), 0);
}

TYPED_TEST(SafeString, NullSortsFirstAndMatchesOnlyNull) {
  using S = Strings<TypeParam>;
  const auto Empty = Text<TypeParam>("");
  // Null and the empty string both have length 0 but do not compare equal: null sorts below it,
  // and two nulls match.
  EXPECT_EQ(S::Cmp(nullptr, nullptr), 0);
  EXPECT_LT(S::Cmp(nullptr, Empty.c_str()), 0);
  EXPECT_GT(S::Cmp(Empty.c_str(), nullptr), 0);
  EXPECT_LT(S::ICmp(nullptr, Empty.c_str()), 0);
  EXPECT_LT(S::NCmp(nullptr, Empty.c_str(), 1), 0);
}

// Copies: what comes back, and what the destination holds afterwards. The guard character
// after DestMax must survive every case.
enum class Op { Cpy, NCpy, Cat };

// One call and its expected outcome. The rows use designated initializers, so a row that omits
// Length passes 0, and "bounded copy of nothing" depends on that.
struct CopyCase {
  const char *Name;
  Op Operation;
  // Capacity in characters, terminator included, exactly as passed to the routine. It may exceed
  // the buffer that is really allocated.
  UINTN DestMax;
  const char *Initial; // destination contents before the call
  const char *Source;  // null: a null source
  UINTN Length;        // for NCpy
  EFI_STATUS Status;
  const char *Result; // null: destination left untouched
};

// The sizes sit on both sides of each boundary. "abc" needs 4 characters, so DestMax 4 succeeds
// and 3 fails; "ab" plus "cde" needs 6, so 6 succeeds and 5 fails. For a bounded copy the
// characters taken count, not the source length: with DestMax 4, Length 3 of "abcdef" fits and
// Length 4 does not. A failed call leaves an empty string, except with DestMax 0, where there is
// no room even for a terminator.
const CopyCase CopyCases[] = {
    {.Name = "copy fits with room",
     .Operation = Op::Cpy,
     .DestMax = 8,
     .Initial = "",
     .Source = "abc",
     .Status = EFI_SUCCESS,
     .Result = "abc"},
    {.Name = "copy fills to the last character",
     .Operation = Op::Cpy,
     .DestMax = 4,
     .Initial = "",
     .Source = "abc",
     .Status = EFI_SUCCESS,
     .Result = "abc"},
    {.Name = "copy one character too long",
     .Operation = Op::Cpy,
     .DestMax = 3,
     .Initial = "zz",
     .Source = "abc",
     .Status = EFI_BUFFER_TOO_SMALL,
     .Result = ""},
    {.Name = "copy of an empty string",
     .Operation = Op::Cpy,
     .DestMax = 1,
     .Initial = "",
     .Source = "",
     .Status = EFI_SUCCESS,
     .Result = ""},
    {.Name = "copy from null",
     .Operation = Op::Cpy,
     .DestMax = 8,
     .Initial = "zz",
     .Source = nullptr,
     .Status = EFI_INVALID_PARAMETER,
     .Result = ""},
    {.Name = "copy into DestMax 0",
     .Operation = Op::Cpy,
     .DestMax = 0,
     .Initial = "",
     .Source = "a",
     .Status = EFI_INVALID_PARAMETER,
     .Result = nullptr},
    {.Name = "copy with DestMax over the limit",
     .Operation = Op::Cpy,
     .DestMax = SAFE_STRING_MAX + 1,
     .Initial = "zz",
     .Source = "a",
     .Status = EFI_INVALID_PARAMETER,
     .Result = ""},
    {.Name = "bounded copy takes Length characters",
     .Operation = Op::NCpy,
     .DestMax = 8,
     .Initial = "",
     .Source = "abcdef",
     .Length = 3,
     .Status = EFI_SUCCESS,
     .Result = "abc"},
    {.Name = "bounded copy of a shorter source",
     .Operation = Op::NCpy,
     .DestMax = 8,
     .Initial = "",
     .Source = "ab",
     .Length = 5,
     .Status = EFI_SUCCESS,
     .Result = "ab"},
    {.Name = "bounded copy of nothing",
     .Operation = Op::NCpy,
     .DestMax = 8,
     .Initial = "zz",
     .Source = "abc",
     .Status = EFI_SUCCESS,
     .Result = ""},
    {.Name = "bounded copy, Length fits, source does not",
     .Operation = Op::NCpy,
     .DestMax = 4,
     .Initial = "",
     .Source = "abcdef",
     .Length = 3,
     .Status = EFI_SUCCESS,
     .Result = "abc"},
    {.Name = "bounded copy too long",
     .Operation = Op::NCpy,
     .DestMax = 4,
     .Initial = "zz",
     .Source = "abcdef",
     .Length = 4,
     .Status = EFI_BUFFER_TOO_SMALL,
     .Result = ""},
    {.Name = "concatenate fits",
     .Operation = Op::Cat,
     .DestMax = 8,
     .Initial = "ab",
     .Source = "cde",
     .Status = EFI_SUCCESS,
     .Result = "abcde"},
    {.Name = "concatenate fills to the last character",
     .Operation = Op::Cat,
     .DestMax = 6,
     .Initial = "ab",
     .Source = "cde",
     .Status = EFI_SUCCESS,
     .Result = "abcde"},
    {.Name = "concatenate too long clears",
     .Operation = Op::Cat,
     .DestMax = 5,
     .Initial = "ab",
     .Source = "cde",
     .Status = EFI_BUFFER_TOO_SMALL,
     .Result = ""},
    {.Name = "concatenate onto empty",
     .Operation = Op::Cat,
     .DestMax = 4,
     .Initial = "",
     .Source = "abc",
     .Status = EFI_SUCCESS,
     .Result = "abc"},
    {.Name = "concatenate null",
     .Operation = Op::Cat,
     .DestMax = 8,
     .Initial = "ab",
     .Source = nullptr,
     .Status = EFI_INVALID_PARAMETER,
     .Result = ""},
    {.Name = "concatenate onto an unterminated destination",
     .Operation = Op::Cat,
     .DestMax = 3,
     .Initial = "abc",
     .Source = "x",
     .Status = EFI_INVALID_PARAMETER,
     .Result = ""},
};

TYPED_TEST(SafeString, CopiesReportAndLeaveTheDocumentedResult) {
  using S = Strings<TypeParam>;
  for (const CopyCase &Case : CopyCases) {
    // The over-limit case needs no real buffer of that size: the call must refuse before use.
    const UINTN Chars = Min<UINTN>(Case.DestMax, 16);
    auto Destination = Buffer<TypeParam>(Chars, Case.Initial);
    // The snapshot includes the guard and serves the rows whose Result is null, where the whole
    // buffer has to stay as it was.
    const auto Before = Destination;
    // Text takes a std::string, which must not be built from null, so a null source becomes empty
    // text here and the null pointer is chosen separately. Source has to stay alive through the
    // call because SourcePtr points into it.
    const auto Source = Text<TypeParam>(Case.Source != nullptr ? Case.Source : "");
    const TypeParam *SourcePtr = Case.Source != nullptr ? Source.c_str() : nullptr;

    EFI_STATUS Status = EFI_SUCCESS;
    // The calls receive the row's DestMax and not Chars. Passing Chars would turn the over-limit
    // row into an ordinary copy with 16 characters of room.
    switch (Case.Operation) {
    case Op::Cpy:
      Status = S::Cpy(Destination.data(), Case.DestMax, SourcePtr);
      break;
    case Op::NCpy:
      Status = S::NCpy(Destination.data(), Case.DestMax, SourcePtr, Case.Length);
      break;
    case Op::Cat:
      Status = S::Cat(Destination.data(), Case.DestMax, SourcePtr);
      break;
    }

    EXPECT_EQ(Status, Case.Status) << Case.Name;
    if (Case.Result == nullptr) {
      EXPECT_EQ(Destination, Before) << Case.Name;
    } else {
      // Building the string stops at the first zero, so elements behind the terminator are not
      // compared and may hold anything.
      EXPECT_EQ(std::basic_string<TypeParam>(Destination.data()), Text<TypeParam>(Case.Result)) << Case.Name;
    }
    EXPECT_EQ(Destination[Chars], static_cast<TypeParam>(Guard)) << Case.Name << ": wrote past DestMax";
  }
}

TYPED_TEST(SafeString, NullDestinationIsRefused) {
  using S = Strings<TypeParam>;
  const auto Source = Text<TypeParam>("a");
  // The source and size are valid in these calls, so the null destination is the one reason left
  // for refusing them.
  EXPECT_EQ(S::Cpy(nullptr, 4, Source.c_str()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S::NCpy(nullptr, 4, Source.c_str(), 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S::Cat(nullptr, 4, Source.c_str()), EFI_INVALID_PARAMETER);
}

// An unterminated source is read no further than the destination could hold: the source
// buffer ends where that read stops, so one character more is an address-sanitizer report.
TYPED_TEST(SafeString, UnterminatedSourceIsReadOnlyAsFarAsDestMax) {
  using S = Strings<TypeParam>;
  std::vector<TypeParam> Source(8, static_cast<TypeParam>('s'));
  auto Destination = Buffer<TypeParam>(8);
  // None of the 8 characters is a terminator, so the copy would need a ninth element. The failed
  // call also empties the destination.
  EXPECT_EQ(S::Cpy(Destination.data(), 8, Source.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Destination[0], 0);
  // Length 100 does not extend the read: the capacity of 8 still bounds it. Length 7 then succeeds
  // although the source has no terminator, because seven characters are taken and the eighth
  // element is left for the zero.
  EXPECT_EQ(S::NCpy(Destination.data(), 8, Source.data(), 100), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(S::NCpy(Destination.data(), 8, Source.data(), 7), EFI_SUCCESS);
  EXPECT_EQ(std::basic_string<TypeParam>(Destination.data()), Text<TypeParam>("sssssss"));
}

TYPED_TEST(SafeString, CopyOfTheLongestStringAtTheLimit) {
  using S = Strings<TypeParam>;
  std::vector<TypeParam> Source(SAFE_STRING_MAX, static_cast<TypeParam>('q'));
  Source.back() = 0;
  // No guard is needed for the successful copy, since comparing the whole vectors covers the
  // characters and the terminator.
  std::vector<TypeParam> Destination(SAFE_STRING_MAX, 0);
  EXPECT_EQ(S::Cpy(Destination.data(), SAFE_STRING_MAX, Source.data()), EFI_SUCCESS);
  EXPECT_EQ(Destination, Source);
  // Overwriting the final zero leaves the source unterminated. DestMax itself is still allowed, so
  // the status is "too small" and not "invalid parameter".
  Source[SAFE_STRING_MAX - 1] = 'q';
  EXPECT_EQ(S::Cpy(Destination.data(), SAFE_STRING_MAX, Source.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Destination[0], 0);
}

// Runs that overlap are refused whichever way they overlap, before anything is copied.
TYPED_TEST(SafeString, OverlappingRunsAreRefused) {
  using S = Strings<TypeParam>;
  // The buffer is rebuilt before each call so that every case starts from known contents, whatever
  // the previous call left behind. Here the source with its terminator covers indices 2 to 6,
  // inside the destination's 0 to 15.
  auto Bytes = Buffer<TypeParam>(16, "abcdef");
  EXPECT_EQ(S::Cpy(Bytes.data(), 16, Bytes.data() + 2), EFI_INVALID_PARAMETER);

  Bytes = Buffer<TypeParam>(16, "abcdef");
  // The destination starts behind the source: it covers indices 2 to 11 while the source covers 0
  // to 6.
  EXPECT_EQ(S::Cpy(Bytes.data() + 2, 10, Bytes.data()), EFI_INVALID_PARAMETER);

  Bytes = Buffer<TypeParam>(16, "abcdef");
  // Three characters are taken from indices 0 to 2, and the destination begins at index 1, so they
  // share indices 1 and 2.
  EXPECT_EQ(S::NCpy(Bytes.data() + 1, 8, Bytes.data(), 3), EFI_INVALID_PARAMETER);

  Bytes = Buffer<TypeParam>(16, "abcdef");
  EXPECT_EQ(S::Cat(Bytes.data(), 16, Bytes.data()), EFI_INVALID_PARAMETER);

  // Neighbouring runs do not overlap.
  Bytes = Buffer<TypeParam>(16, "abc");
  // The source occupies indices 4 and 5 and the destination indices 0 to 3. They touch without
  // sharing an element, so an overlap check that is off by one would refuse this copy.
  Bytes[4] = 'x';
  Bytes[5] = 0;
  EXPECT_EQ(S::Cpy(Bytes.data(), 4, Bytes.data() + 4), EFI_SUCCESS);
  EXPECT_EQ(std::basic_string<TypeParam>(Bytes.data()), Text<TypeParam>("x"));
}

// Widening takes each byte as a character from 0 to 255; narrowing keeps the low 8 bits.
TEST(Conversion, WidenTakesBytesAsUnsigned) {
  CHAR16 Wide[8];
  // An assertion is used because Wide starts uninitialized and the next line reads it up to a
  // terminator, which exists only after a successful call.
  ASSERT_EQ(AsciiStrToUnicodeStrS("A\xE9\x7F", Wide, 8), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Wide), std::u16string(u"A\u00E9\u007F"));
  // Four characters and a terminator need five elements. As with the copies, the failure leaves an
  // empty string.
  EXPECT_EQ(AsciiStrToUnicodeStrS("abcd", Wide, 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Wide[0], 0);
  EXPECT_EQ(AsciiStrToUnicodeStrS(nullptr, Wide, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToUnicodeStrS("a", Wide, 0), EFI_INVALID_PARAMETER);
}

TEST(Conversion, NarrowKeepsTheLowByte) {
  CHAR8 Narrow[8];
  // 0x0141 loses its high byte and becomes 0x41, while 0x00FF fits and becomes 0xFF. The
  // conversion drops bits without reporting an error.
  ASSERT_EQ(UnicodeStrToAsciiStrS(u"\u0141x\u00FF", Narrow, 8), EFI_SUCCESS);
  EXPECT_EQ(std::string(Narrow), std::string("\x41x\xFF"));
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"abcd", Narrow, 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Narrow[0], 0);
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"a", Narrow, SAFE_STRING_MAX + 1), EFI_INVALID_PARAMETER);
}

// The two buffers have different character sizes; overlap is a matter of bytes.
TEST(Conversion, OverlapIsMeasuredInBytes) {
  // The alignment is needed because the same bytes are also used as CHAR16 elements.
  alignas(2) CHAR8 Storage[32] = "abcdefgh";
  auto *Wide = reinterpret_cast<CHAR16 *>(Storage);
  // The source "efgh" with its terminator covers bytes 4 to 8; eight CHAR16 elements cover bytes 0
  // to 15.
  EXPECT_EQ(AsciiStrToUnicodeStrS(Storage + 4, Wide, 8), EFI_INVALID_PARAMETER);
  CHAR16 Source[] = u"wxyz";
  // Source takes 10 bytes, bytes 0 to 9, and the destination covers bytes 3 to 6, starting in the
  // middle of a character.
  EXPECT_EQ(UnicodeStrToAsciiStrS(Source, reinterpret_cast<CHAR8 *>(Source) + 3, 4), EFI_INVALID_PARAMETER);
}

using Duplicate = SimulatorTest;

TEST_F(Duplicate, CopiesIntoNewPool) {
  CHAR16 *Wide = StrDuplicate(u"EFI\\BOOT");
  ASSERT_NE(Wide, nullptr);
  EXPECT_EQ(std::u16string(Wide), u"EFI\\BOOT");
  CHAR8 *Narrow = AsciiStrDuplicate("boot");
  ASSERT_NE(Narrow, nullptr);
  EXPECT_EQ(std::string(Narrow), "boot");
  CHAR16 *Widened = AsciiStrToNewUnicodeStr("x\xE9");
  ASSERT_NE(Widened, nullptr);
  EXPECT_EQ(std::u16string(Widened), u"x\u00E9");
  CHAR8 *Narrowed = UnicodeStrToNewAsciiStr(u"\u0142y");
  ASSERT_NE(Narrowed, nullptr);
  EXPECT_EQ(std::string(Narrowed), "\x42y");

  // Four live blocks for four calls show that each routine leaves just the returned string and no
  // temporary. The count has to come before the strings are freed.
  const auto Live = Sim.Memory.Outstanding();
  ASSERT_EQ(Live.size(), 4u);
  for (const auto &Allocation : Live) {
    EXPECT_EQ(Allocation.Type, EfiBootServicesData);
  }
  EXPECT_EQ(Sim.Memory.Owns(Wide), true);
  // The returned strings belong to the caller, who releases them with FreePool.
  FreePool(Wide);
  FreePool(Narrow);
  FreePool(Widened);
  FreePool(Narrowed);
}

TEST_F(Duplicate, RefusesNullOverLimitAndFailedAllocation) {
  EXPECT_EQ(StrDuplicate(nullptr), nullptr);
  EXPECT_EQ(AsciiStrToNewUnicodeStr(nullptr), nullptr);
  std::vector<CHAR8> Unterminated(SAFE_STRING_MAX, 'u');
  // The counter is read just before the over-limit calls, so an allocation made and released again
  // inside them would still show.
  const unsigned long Before = Sim.Memory.AllocationCount();
  EXPECT_EQ(AsciiStrDuplicate(Unterminated.data()), nullptr);
  EXPECT_EQ(AsciiStrToNewUnicodeStr(Unterminated.data()), nullptr);
  EXPECT_EQ(Sim.Memory.AllocationCount(), Before) << "an over-limit source must be refused before allocating";

  // The source is valid this time, so the null result comes from the failed allocation and not
  // from a check of the argument.
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(StrDuplicate(u"x"), nullptr);
}

} // namespace
