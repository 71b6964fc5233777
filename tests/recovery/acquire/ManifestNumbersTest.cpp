// The number forms of a manifest: the hexadecimal digest, the decimal size and the agent version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/acquire/AgentVersion.h"
#include "recovery/acquire/DecimalText.h"
#include "recovery/acquire/HexText.h"

namespace {

struct HexCase {
  const char16_t *Text;
  UINTN Capacity;
  EFI_STATUS Status;
  UINTN ByteCount;
  std::vector<UINT8> Bytes; // what the head of the buffer holds afterwards
};

class HexTextToBytesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextToBytesTest, DecodesTheLeadingDigits) {
  const HexCase &Case = GetParam();
  // Exactly Capacity bytes, so a write past the capacity is an AddressSanitizer report; a canary
  // value shows what was left untouched.
  std::vector<UINT8> Buffer(Case.Capacity, 0x5A);
  UINTN ByteCount = Case.Capacity;
  EXPECT_EQ(HexTextToBytes(Buffer.data(), &ByteCount, Case.Text), Case.Status);
  EXPECT_EQ(ByteCount, Case.ByteCount);
  ASSERT_LE(Case.Bytes.size(), Buffer.size());
  EXPECT_EQ(std::vector<UINT8>(Buffer.begin(), Buffer.begin() + Case.Bytes.size()), Case.Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexTextToBytesTest,
    ::testing::Values(HexCase{u"", 4, EFI_SUCCESS, 0, {0x5A}}, HexCase{u"0", 4, EFI_SUCCESS, 1, {0x00, 0x5A}},
                      HexCase{u"f", 4, EFI_SUCCESS, 1, {0xF0, 0x5A}},
                      HexCase{u"1a2B", 4, EFI_SUCCESS, 2, {0x1A, 0x2B, 0x5A}},
                      HexCase{u"aBc", 4, EFI_SUCCESS, 2, {0xAB, 0xC0, 0x5A}},
                      // counting stops at the first character that is not a digit
                      HexCase{u"12g45", 4, EFI_SUCCESS, 1, {0x12, 0x5A}},
                      HexCase{u"9 8", 4, EFI_SUCCESS, 1, {0x90, 0x5A}},
                      HexCase{u"12345678", 4, EFI_SUCCESS, 4, {0x12, 0x34, 0x56, 0x78}},
                      // one digit more than fits: the count needed comes back and nothing is written
                      HexCase{u"123456789", 4, EFI_BUFFER_TOO_SMALL, 5, {0x5A, 0x5A, 0x5A, 0x5A}},
                      HexCase{u"1234567890", 4, EFI_BUFFER_TOO_SMALL, 5, {0x5A, 0x5A, 0x5A, 0x5A}},
                      HexCase{u"", 0, EFI_SUCCESS, 0, {}}, HexCase{u"a", 0, EFI_BUFFER_TOO_SMALL, 1, {}}));

TEST(HexTextToBytes, RefusesMissingArguments) {
  UINT8 Bytes[2];
  UINTN ByteCount = sizeof(Bytes);
  EXPECT_EQ(HexTextToBytes(Bytes, nullptr, u"12"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexTextToBytes(Bytes, &ByteCount, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexTextToBytes(nullptr, &ByteCount, u"12"), EFI_INVALID_PARAMETER);
  // Without a buffer the call still tells how much room the text needs.
  ByteCount = 0;
  EXPECT_EQ(HexTextToBytes(nullptr, &ByteCount, u"123"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ByteCount, 2u);
}

struct DecimalCase {
  const char16_t *Text;
  UINT64 Value;
};

class DecimalTextTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTextTest, ReadsBothForms) {
  const DecimalCase &Case = GetParam();
  EXPECT_EQ(DecimalTextToUint64(Case.Text), Case.Value);
  std::string Narrow(Case.Text, Case.Text + std::char_traits<char16_t>::length(Case.Text));
  // The 8-bit form has no terminator: an exactly sized copy shows it stops at its length.
  std::vector<CHAR8> Bytes(Narrow.begin(), Narrow.end());
  EXPECT_EQ(AsciiDecimalTextToUint64(Bytes.data(), Bytes.size()), Case.Value);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimalTextTest,
                         ::testing::Values(DecimalCase{u"0007", 7}, DecimalCase{u" \t 42x", 42}, DecimalCase{u"", 0},
                                           DecimalCase{u"x1", 0}, DecimalCase{u"\n5", 0},
                                           DecimalCase{u"18446744073709551615", 0xFFFFFFFFFFFFFFFFULL},
                                           DecimalCase{u"18446744073709551616", 0xFFFFFFFFFFFFFFFFULL},
                                           DecimalCase{u"100000000000000000000", 0xFFFFFFFFFFFFFFFFULL},
                                           DecimalCase{u"000000000000000000000000000001", 1},
                                           DecimalCase{u"18446744073709551614", 0xFFFFFFFFFFFFFFFEULL}));

struct VersionCase {
  std::string Manifest;
  EFI_STATUS Status;
  UINT16 Version;
};

class ReadAgentVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ReadAgentVersionTest, FindsTheVersion) {
  const VersionCase &Case = GetParam();
  // An exactly sized copy: the manifest has no terminator, and reading past it is a fault.
  std::vector<UINT8> Manifest(Case.Manifest.begin(), Case.Manifest.end());
  UINT16 Version = 0xBEEF;
  EXPECT_EQ(ReadAgentVersion(Manifest.data(), Manifest.size(), &Version), Case.Status);
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(Version, Case.Version);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAgentVersionTest,
                         ::testing::Values(VersionCase{"agent_version=0012\nrest", EFI_SUCCESS, 12},
                                           VersionCase{"agent_version=70000\nrest", EFI_SUCCESS, 4464},
                                           VersionCase{"agent_version=65535\nrest", EFI_SUCCESS, 65535},
                                           VersionCase{"agent_version=65536\nrest", EFI_SUCCESS, 0},
                                           VersionCase{"agent_version=99999999999999999999999\n", EFI_SUCCESS, 0xFFFF},
                                           VersionCase{"agent_version= \t7\nrest of it", EFI_SUCCESS, 7},
                                           VersionCase{"no version in this header\n", EFI_SUCCESS, 0},
                                           VersionCase{"Agent_Version=5\nthe key is case-sensitive", EFI_SUCCESS, 0},
                                           VersionCase{"header\nabc agent_version=9 def", EFI_SUCCESS, 9},
                                           VersionCase{"agent_version=3\nagent_version=4\n", EFI_SUCCESS, 3},
                                           // the number runs to the last byte of the manifest
                                           VersionCase{"xxagent_version=123", EFI_SUCCESS, 123},
                                           VersionCase{"0123agent_version=", EFI_SUCCESS, 0},
                                           VersionCase{std::string("header\0agent_version=8", 22), EFI_SUCCESS, 8},
                                           VersionCase{"agent_version=1", EFI_INVALID_PARAMETER, 0},
                                           VersionCase{"agent_version=1\n", EFI_SUCCESS, 1}));

TEST(ReadAgentVersion, RefusesMissingArguments) {
  const UINT8 Manifest[16] = {};
  UINT16 Version = 0;
  EXPECT_EQ(ReadAgentVersion(nullptr, 16, &Version), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadAgentVersion(Manifest, sizeof(Manifest), nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
