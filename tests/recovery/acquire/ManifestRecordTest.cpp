// Record lines of a manifest read through the regular-expression stand-in: the forms that parse,
// the ones that end the list, and what each field becomes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ManifestWalk.h"
#include "platform/uefi/RegularExpression.h"
#include "platform/lib/Guid.h"
#include "platform/standin/RegularExpressionService.h"
#include "support/SimulatorTest.h"

namespace {

using manifest_test::Walk;
using manifest_test::WalkManifest;

constexpr char HEADER[] = "agent_version=1\r\n";

// A 64-digit digest whose bytes are Seed, Seed + 1, ...
std::string DigestText(UINT8 Seed) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (UINTN Index = 0; Index < MANIFEST_DIGEST_SIZE; Index++) {
    // The cast keeps the sum within a byte. The highest seed used, 0xE0, just reaches 0xFF at the
    // 32nd byte.
    const UINT8 Byte = static_cast<UINT8>(Seed + Index);
    // High nibble first, the order in which the decoder pairs digits: 0x1A becomes "1a".
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 0xF];
  }
  return Text;
}

// The binary counterpart of DigestText, and the two must count alike: seed 0x80 gives 0x80 to 0x9F
// in both.
std::array<UINT8, MANIFEST_DIGEST_SIZE> DigestBytes(UINT8 Seed) {
  std::array<UINT8, MANIFEST_DIGEST_SIZE> Bytes;
  for (UINTN Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = static_cast<UINT8>(Seed + Index);
  }
  return Bytes;
}

std::string Upper(std::string Text) {
  for (char &Character : Text) {
    // toupper is undefined for negative values other than EOF, which a plain char can hold; hence
    // the step through unsigned char.
    Character = static_cast<char>(std::toupper(static_cast<unsigned char>(Character)));
  }
  return Text;
}

// Gives its tests a working service. A failed assertion in SetUp keeps the test body from running,
// so a missing service is reported here and not as a parse failure.
class ManifestRecordTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallRegularExpressionService(Sim.BootServices(), &Handle), EFI_SUCCESS);
  }
};

// What one record should become. The digest is kept as its seed and expanded with DigestBytes when
// compared.
struct Expected {
  std::u16string Path;
  UINT64 Size;
  UINT8 Seed;
};

// One manifest and the records it should yield, in order; an empty list means that the walk finds
// none. Name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct FormCase {
  const char *Name;
  std::string Manifest;
  std::vector<Expected> Records;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name; it must stay in
// the namespace of FormCase.
void PrintTo(const FormCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class RecordFormsTest : public ManifestRecordTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(RecordFormsTest, ParsesEveryRecord) {
  const FormCase &Case = GetParam();
  const Walk Result = WalkManifest(Case.Manifest);
  // A walk that read everything also ends with EFI_NOT_FOUND: it is the answer when no further
  // record follows.
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  // Fatal on a mismatch, because the loop indexes the results by the expected count.
  ASSERT_EQ(Result.Records.size(), Case.Records.size());
  for (UINTN Index = 0; Index < Case.Records.size(); Index++) {
    EXPECT_EQ(Result.Records[Index].Path, Case.Records[Index].Path) << "record " << Index;
    EXPECT_EQ(Result.Records[Index].Size, Case.Records[Index].Size) << "record " << Index;
    EXPECT_EQ(Result.Records[Index].Digest, DigestBytes(Case.Records[Index].Seed)) << "record " << Index;
  }
}

// The byte ranges 10 to 2F, 80 to 9F and E0 to FF do not overlap, so a digest given to the wrong
// record cannot pass.
const std::string D1 = DigestText(0x10), D2 = DigestText(0x80), D3 = DigestText(0xE0);

// In SizeSaturates the first size is ten times 2^64 and is cut to the largest 64-bit value, while
// the second is exactly that value and fits. NulEndsTheText adds its NUL as a one-character
// string, since a NUL inside a literal would end the text at that point.
INSTANTIATE_TEST_SUITE_P(
    Forms, RecordFormsTest,
    ::testing::Values(
        FormCase{"CrLf",
                 HEADER + D1 + " efi\\boot\\bootx64.efi 1048576\r\n" + D2 + " agent.cfg 20\r\n",
                 {{u"efi\\boot\\bootx64.efi", 1048576, 0x10}, {u"agent.cfg", 20, 0x80}}},
        FormCase{"LfOnly",
                 std::string("agent_version=1\n") + D1 + " a 1\n" + D2 + " b 2\n",
                 {{u"a", 1, 0x10}, {u"b", 2, 0x80}}},
        FormCase{"BlankLinesBetween",
                 HEADER + D1 + " a 1\r\n\r\n\n  \r\n" + D2 + " b 2\n\n",
                 {{u"a", 1, 0x10}, {u"b", 2, 0x80}}},
        FormCase{"TrailingBlanksAfterSize",
                 HEADER + D1 + " a 1 \t \r\n" + D2 + " b 2\t\n",
                 {{u"a", 1, 0x10}, {u"b", 2, 0x80}}},
        FormCase{"TabsAndRunsOfBlanks", HEADER + D1 + "\t \tefi/x-y_z.bin  \t 77\n", {{u"efi/x-y_z.bin", 77, 0x10}}},
        FormCase{"NoLineEndAfterLast", HEADER + D1 + " a 1\n" + D2 + " b 2", {{u"a", 1, 0x10}, {u"b", 2, 0x80}}},
        FormCase{
            "PathExactlyAsWritten", HEADER + D1 + " EFI/Boot\\BOOTX64.efi 3\n", {{u"EFI/Boot\\BOOTX64.efi", 3, 0x10}}},
        FormCase{"UpperCaseDigest", HEADER + Upper(D2) + " a 1\n" + D2 + " b 1\n", {{u"a", 1, 0x80}, {u"b", 1, 0x80}}},
        FormCase{"LeadingZerosInSize", HEADER + D1 + " a 0007\n", {{u"a", 7, 0x10}}},
        FormCase{"SizeSaturates",
                 HEADER + D1 + " a 184467440737095516160\n" + D2 + " b 18446744073709551615\n",
                 {{u"a", 0xFFFFFFFFFFFFFFFFULL, 0x10}, {u"b", 0xFFFFFFFFFFFFFFFFULL, 0x80}}},
        FormCase{"HeaderOnly", "agent_version=1\n", {}},
        // a record on the header line is the header's content, not a record
        FormCase{"RecordOnHeaderLine", D1 + " a 1\n" + D2 + " b 2\n", {{u"b", 2, 0x80}}},
        FormCase{"NulEndsTheText", HEADER + D1 + " a 1\n" + std::string(1, '\0') + D2 + " b 2\n", {{u"a", 1, 0x10}}},
        // a blank ends the path, so a name with a space cannot be listed; the next record still is
        FormCase{"PathWithSpaceIsNoRecord",
                 HEADER + D1 + " a 1\n" + D2 + " my file.efi 5\n" + D3 + " c 3\n",
                 {{u"a", 1, 0x10}, {u"c", 3, 0xE0}}},
        // A line that is not a record is stepped over once. The record after it is read whole and
        // once: the next search starts after that record, not inside its tail.
        FormCase{"LineThatIsNoRecord",
                 HEADER + D1 + " a 1\n" + std::string(120, '=') + "\n" + D2 + " efi\\boot\\bootx64.efi 2\n" + D3 +
                     " c 3\n",
                 {{u"a", 1, 0x10}, {u"efi\\boot\\bootx64.efi", 2, 0x80}, {u"c", 3, 0xE0}}}),
    [](const ::testing::TestParamInfo<FormCase> &Info) { return std::string(Info.param.Name); });

TEST_F(ManifestRecordTest, ShortDigestFillsTheHeadAndLeavesTheRestZero) {
  // 63 digits make 31 whole bytes and one high nibble.
  const std::string Digest63 = D2.substr(0, 63);
  const Walk Result = WalkManifest(HEADER + Digest63 + " a 1\n" + "ab b 2\n");
  ASSERT_EQ(Result.Records.size(), 2u);
  std::array<UINT8, MANIFEST_DIGEST_SIZE> Head = DigestBytes(0x80);
  // The last byte would be 0x80 + 31 = 0x9F; without its 64th digit it is 0x90.
  Head[31] &= 0xF0; // the 63rd digit is the high nibble of the last byte
  EXPECT_EQ(Result.Records[0].Digest, Head);
  std::array<UINT8, MANIFEST_DIGEST_SIZE> Short{};
  // Two digits fill one byte, and the 31 bytes after it must be zero.
  Short[0] = 0xAB;
  EXPECT_EQ(Result.Records[1].Digest, Short);
}

// 66 digits need 33 bytes where 32 fit. Unlike a line that matches no record and is stepped over,
// this one matches and fails in decoding, so the walk stops and the record c is not reached.
TEST_F(ManifestRecordTest, DigestLongerThan64DigitsEndsTheList) {
  const Walk Result = WalkManifest(HEADER + D1 + " a 1\n" + D2 + "00 b 2\n" + D3 + " c 3\n");
  EXPECT_EQ(Result.Status, EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Result.Records.size(), 1u);
  EXPECT_EQ(Result.Records[0].Path, u"a");
}

// The header runs to the first line feed. Without one there is no place where records could begin,
// which is an error, whereas a header that ends properly with nothing after it is an empty list.
TEST_F(ManifestRecordTest, ManifestWithoutLineFeedIsRefusedBeforeAnyRecord) {
  const Walk Result = WalkManifest(D1 + " a 1 " + D2 + " b 2");
  EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Result.Records.empty());
}

TEST_F(ManifestRecordTest, ConsumedReachesTheNextRecord) {
  const std::u16string Text = u"abc\tp 1 \r\n\r\nfff q 2";
  ManifestRecord Record;
  UINTN Consumed = 0;
  ASSERT_EQ(ReadManifestRecord(Text.c_str(), &Record, &Consumed), EFI_SUCCESS);
  // Freed before the next read, which puts a new pointer in the same field.
  FreePool(Record.Path);
  // The seven characters of the record, the blank after the size and two CR LF pairs: 7 + 1 + 4 =
  // 12, the index of the first f.
  EXPECT_EQ(Consumed, 12u);
  // The start address is worked out before the call, so Consumed can serve as the offset and as
  // the output at once.
  ASSERT_EQ(ReadManifestRecord(Text.c_str() + Consumed, &Record, &Consumed), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Record.Path), u"q");
  FreePool(Record.Path);
}

TEST_F(ManifestRecordTest, RefusesMissingArguments) {
  ManifestRecord Record;
  UINTN Consumed = 0;
  EXPECT_EQ(ReadManifestRecord(nullptr, &Record, &Consumed), EFI_INVALID_PARAMETER);
  // The text is a complete record, "a" being a hexadecimal digit, so the null argument is the only
  // reason to refuse it.
  EXPECT_EQ(ReadManifestRecord(u"a b 1", nullptr, &Consumed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadManifestRecord(u"a b 1", &Record, nullptr), EFI_INVALID_PARAMETER);
}

// Every allocation of a record read - the service's and the three capture copies - fails once in
// turn: the read fails without a path to free and nothing leaks, and the next read succeeds.
TEST_F(ManifestRecordTest, EachFailedAllocationFailsTheReadWithoutLeaks) {
  const std::u16string Text = u"0123 efi\\a.efi 99\r\n";
  ManifestRecord Record;
  UINTN Consumed = 0;
  ASSERT_EQ(ReadManifestRecord(Text.c_str(), &Record, &Consumed), EFI_SUCCESS); // locates the service
  FreePool(Record.Path);
  // Each round fails one allocation later than the last. Once Nth exceeds the number a read makes,
  // the failure is not reached, the read succeeds and the loop ends.
  for (unsigned long Nth = 1;; Nth++) {
    // Bounds the loop in case the read fails for a reason that has nothing to do with the
    // allocation count.
    ASSERT_LT(Nth, 50u) << "the read never got through";
    Sim.Memory.FailAllocation(Nth);
    const EFI_STATUS Status = ReadManifestRecord(Text.c_str(), &Record, &Consumed);
    // In the successful round the failure is still pending; it is switched off so that it cannot
    // hit a later allocation.
    Sim.Memory.FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(Record.Path), u"efi\\a.efi");
      EXPECT_EQ(Record.Size, 99u);
      FreePool(Record.Path);
      break;
    }
    EXPECT_TRUE(EFI_ERROR(Status)) << "allocation " << Nth;
    EXPECT_EQ(Record.Path, nullptr) << "allocation " << Nth;
    // Expects no allocation at all, not a return to an earlier count, which is why the path of the
    // first read was freed before the loop.
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "allocation " << Nth << ":\n" << Sim.Memory.DescribeOutstanding();
  }
}

// Installs no service, so the first read meets a system without one.
class ManifestRecordWithoutServiceTest : public SimulatorTest {};

TEST_F(ManifestRecordWithoutServiceTest, MissingServiceGivesItsLocateStatus) {
  ManifestRecord Record;
  UINTN Consumed = 0;
  // The text is a valid record, so the status can only come from the search for the service,
  // although a text without a match gives the same value.
  EXPECT_EQ(ReadManifestRecord(u"abc p 1\n", &Record, &Consumed), EFI_NOT_FOUND);
  EXPECT_EQ(Record.Path, nullptr);
  // A service installed later is found at the next read.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(InstallRegularExpressionService(Sim.BootServices(), &Handle), EFI_SUCCESS);
  ASSERT_EQ(ReadManifestRecord(u"abc p 1\n", &Record, &Consumed), EFI_SUCCESS);
  FreePool(Record.Path);
}

// Captures that do not describe a record inside the text handed over are not used: the caller
// would step by them and copy from them.
struct BadCaptures {
  const char *Name;
  // A full answer has four entries: the whole match and the groups for digest, path and size.
  UINTN Count;
  // Signed, so that a match can be placed in front of the text.
  INTN MatchStart; // offset of the whole match from the text
  UINTN MatchLength;
  INTN GroupStart; // offset of every group from the text
  UINTN GroupLength;
};

// Answers each search with a success and a match whose captures come from the parameter, so the
// captures alone can be the reason for a refusal.
class FakeServiceTest : public SimulatorTest, public ::testing::WithParamInterface<BadCaptures> {
protected:
  // Static because the protocol holds a plain function pointer. The case is still within reach,
  // since GetParam is static as well.
  static EFI_STATUS EFIAPI Match(EFI_REGULAR_EXPRESSION_PROTOCOL *, const CHAR16 *String, const CHAR16 *,
                                 const EFI_REGEX_SYNTAX_TYPE *, BOOLEAN *Result, EFI_REGEX_CAPTURE **Captures,
                                 UINTN *CapturesCount) {
    const BadCaptures &Case = GetParam();
    // Four entries are allocated and filled even where Count says three, so that only the reported
    // count is short. The array comes from the pool because the reader frees it.
    auto *Array = static_cast<EFI_REGEX_CAPTURE *>(AllocatePool(sizeof(EFI_REGEX_CAPTURE) * 4));
    Array[0] = {String + Case.MatchStart, Case.MatchLength};
    for (UINTN Index = 1; Index < 4; Index++) {
      Array[Index] = {String + Case.GroupStart, Case.GroupLength};
    }
    *Result = TRUE;
    *Captures = Array;
    *CapturesCount = Case.Count;
    return EFI_SUCCESS;
  }
  // The second function is null: reading a record needs only the match function.
  EFI_REGULAR_EXPRESSION_PROTOCOL Service{Match, nullptr};
};

TEST_P(FakeServiceTest, IsRefusedAsAProtocolError) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&Handle, &EFI_REGULAR_EXPRESSION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Service),
      EFI_SUCCESS);
  // The two characters in front keep an offset of -2 inside this string, while the text handed
  // over starts at abc.
  const std::u16string Text = u"##abc p 1\n";
  ManifestRecord Record;
  UINTN Consumed = 0;
  EXPECT_EQ(ReadManifestRecord(Text.c_str() + 2, &Record, &Consumed), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Record.Path, nullptr);
}

// The text handed over has 8 characters, and "abc p 1" is a match of 7. TooFew is sound but for
// its count. An empty match would move the caller on by nothing. A match of 40 runs past the
// terminator. In the last two cases the match covers 3 characters: one group starts at 4, the
// other starts inside but is 5 long.
INSTANTIATE_TEST_SUITE_P(Captures, FakeServiceTest,
                         ::testing::Values(BadCaptures{"TooFew", 3, 0, 7, 0, 1},
                                           BadCaptures{"EmptyMatch", 4, 0, 0, 0, 0},
                                           BadCaptures{"MatchBeforeText", 4, -2, 7, 0, 1},
                                           BadCaptures{"MatchPastTerminator", 4, 0, 40, 0, 1},
                                           BadCaptures{"GroupOutsideMatch", 4, 0, 3, 4, 1},
                                           BadCaptures{"GroupLongerThanMatch", 4, 0, 3, 0, 5}),
                         [](const ::testing::TestParamInfo<BadCaptures> &Info) {
                           return std::string(Info.param.Name);
                         });

// What the service answers besides a match: its own failure comes back unchanged, a search without
// a match is EFI_NOT_FOUND, and a capture array handed over with either is freed. Each call is made
// with the record pattern in Perl syntax, asking for the captures.
struct ServiceAnswer {
  const char *Name;
  EFI_STATUS Status;
  // TRUE together with a failing status shows that the status decides and the match flag is not
  // looked at.
  BOOLEAN Matched;
  bool WithCaptures;
  EFI_STATUS Expected;
};

// Gives the status, match flag and captures of the case, and notes how it was called. Match is
// static, so it leaves its findings in static flags, which the test body checks after the read.
class ServiceAnswerTest : public SimulatorTest, public ::testing::WithParamInterface<ServiceAnswer> {
protected:
  static EFI_STATUS EFIAPI Match(EFI_REGULAR_EXPRESSION_PROTOCOL *, const CHAR16 *, const CHAR16 *Pattern,
                                 const EFI_REGEX_SYNTAX_TYPE *SyntaxType, BOOLEAN *Result, EFI_REGEX_CAPTURE **Captures,
                                 UINTN *CapturesCount) {
    const ServiceAnswer &Case = GetParam();
    // The null check comes first because a string cannot be built from a null pointer.
    PatternSeen = Pattern != nullptr && std::u16string(Pattern) == ManifestRecordPattern;
    PerlSyntaxSeen = SyntaxType != nullptr && CompareGuid(SyntaxType, &EFI_REGEX_SYNTAX_TYPE_PERL_GUID);
    CapturesAsked = Captures != nullptr;
    *Result = Case.Matched;
    // An array is handed over even with a failure or without a match when the case asks for it;
    // the reader then has to free it.
    if (Captures != nullptr) {
      *Captures = Case.WithCaptures ? static_cast<EFI_REGEX_CAPTURE *>(AllocateZeroPool(sizeof(EFI_REGEX_CAPTURE) * 4))
                                    : nullptr;
    }
    *CapturesCount = Case.WithCaptures ? 4 : 0;
    return Case.Status;
  }
  EFI_REGULAR_EXPRESSION_PROTOCOL Service{Match, nullptr};
  // Every call of Match sets all three again.
  static inline bool PatternSeen = false, PerlSyntaxSeen = false, CapturesAsked = false;
};

TEST_P(ServiceAnswerTest, IsReportedAndNothingLeaks) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&Handle, &EFI_REGULAR_EXPRESSION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Service),
      EFI_SUCCESS);
  ManifestRecord Record;
  // A marker value: a read that yields no record must leave the count as it was.
  UINTN Consumed = 7;
  EXPECT_EQ(ReadManifestRecord(u"abc p 1\n", &Record, &Consumed), GetParam().Expected);
  EXPECT_EQ(Record.Path, nullptr);
  EXPECT_EQ(Consumed, 7u);
  EXPECT_TRUE(PatternSeen);
  EXPECT_TRUE(PerlSyntaxSeen);
  EXPECT_TRUE(CapturesAsked);
}

// A successful status without a match becomes EFI_NOT_FOUND; the failing ones come back as they
// are. The WithCaptures cases repeat both outcomes with an array that would leak if the reader
// returned early without freeing it.
INSTANTIATE_TEST_SUITE_P(
    Answers, ServiceAnswerTest,
    ::testing::Values(ServiceAnswer{"NoMatch", EFI_SUCCESS, FALSE, false, EFI_NOT_FOUND},
                      ServiceAnswer{"NoMatchWithCaptures", EFI_SUCCESS, FALSE, true, EFI_NOT_FOUND},
                      ServiceAnswer{"Fails", EFI_DEVICE_ERROR, FALSE, false, EFI_DEVICE_ERROR},
                      ServiceAnswer{"FailsWithCaptures", EFI_OUT_OF_RESOURCES, TRUE, true, EFI_OUT_OF_RESOURCES},
                      ServiceAnswer{"UnsupportedSyntax", EFI_UNSUPPORTED, FALSE, false, EFI_UNSUPPORTED}),
    [](const ::testing::TestParamInfo<ServiceAnswer> &Info) { return std::string(Info.param.Name); });

} // namespace
