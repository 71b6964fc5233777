// The manifest bytes widened to text, and the step over the header line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/acquire/ManifestText.h"
#include "support/SimulatorTest.h"

namespace {

class ConvertManifestToTextTest : public SimulatorTest {
protected:
  // The text buffer the caller allocates, sized as the caller sizes it, with a canary beyond.
  EFI_STATUS Convert(const std::vector<UINT8> &Manifest) {
    Text.assign(Manifest.size() + 2, u'#');
    return ConvertManifestToText(Manifest.data(), Manifest.size(), Text.data(), Manifest.size() * 2 + 2);
  }
  std::vector<CHAR16> Text;
};

TEST_F(ConvertManifestToTextTest, WidensEveryByteToItsOwnValue) {
  std::vector<UINT8> Manifest;
  for (UINTN Value = 1; Value <= 0xFF; Value++) {
    Manifest.push_back(static_cast<UINT8>(Value));
  }
  ASSERT_EQ(Convert(Manifest), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Manifest.size(); Index++) {
    EXPECT_EQ(Text[Index], static_cast<CHAR16>(Manifest[Index])) << "byte " << Index;
  }
  EXPECT_EQ(Text[Manifest.size()], 0);
  EXPECT_EQ(Text[Manifest.size() + 1], u'#');
}

TEST_F(ConvertManifestToTextTest, NulByteEndsTheText) {
  const std::string Bytes("agent_version=1\nabc\0def\n", 24);
  ASSERT_EQ(Convert(std::vector<UINT8>(Bytes.begin(), Bytes.end())), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text.data()), u"agent_version=1\nabc");
  EXPECT_EQ(Text[Bytes.size()], 0);
}

TEST_F(ConvertManifestToTextTest, SizeLimitIsBelowOneMillion) {
  std::vector<UINT8> Manifest(MANIFEST_SIZE_LIMIT - 1, 'a');
  ASSERT_EQ(Convert(Manifest), EFI_SUCCESS);
  EXPECT_EQ(Text[MANIFEST_SIZE_LIMIT - 2], u'a');
  EXPECT_EQ(Text[MANIFEST_SIZE_LIMIT - 1], 0);

  Manifest.push_back('a');
  EXPECT_EQ(Convert(Manifest), EFI_INVALID_PARAMETER);
}

TEST_F(ConvertManifestToTextTest, RefusesMissingBuffers) {
  const UINT8 Manifest[] = {'a', '\n'};
  CHAR16 Buffer[3];
  EXPECT_EQ(ConvertManifestToText(nullptr, 2, Buffer, sizeof(Buffer)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConvertManifestToText(Manifest, 2, nullptr, sizeof(Buffer)), EFI_INVALID_PARAMETER);
}

// The terminator goes at index ManifestSize; a buffer without room for it is refused before
// anything is written, even when a NUL byte would have ended the text early.
TEST_F(ConvertManifestToTextTest, RefusesTextBufferWithoutRoomForTheTerminator) {
  const UINT8 Manifest[] = {'a', 0, 'b', 'c'};
  std::vector<CHAR16> Buffer(4, u'#'); // one character short
  EXPECT_EQ(ConvertManifestToText(Manifest, sizeof(Manifest), Buffer.data(), Buffer.size() * sizeof(CHAR16)),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, std::vector<CHAR16>(4, u'#'));
}

TEST_F(ConvertManifestToTextTest, PoolExhaustedIsReportedAndNothingLeaks) {
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(Convert({'a', '\n', 'b'}), EFI_OUT_OF_RESOURCES);
}

struct HeaderCase {
  std::u16string Text;
  EFI_STATUS Status;
  UINTN RecordStart;
};

class SkipManifestHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SkipManifestHeaderTest, FindsTheFirstRecordPosition) {
  const HeaderCase &Case = GetParam();
  UINTN RecordStart = 12345;
  EXPECT_EQ(SkipManifestHeader(Case.Text.c_str(), Case.Text.size(), &RecordStart), Case.Status);
  EXPECT_EQ(RecordStart, Case.RecordStart);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipManifestHeaderTest,
                         ::testing::Values(HeaderCase{u"agent_version=1\nrecord", EFI_SUCCESS, 16},
                                           // the carriage return belongs to the header
                                           HeaderCase{u"agent_version=1\r\nrecord", EFI_SUCCESS, 17},
                                           HeaderCase{u"\n", EFI_SUCCESS, 1}, HeaderCase{u"one\ntwo\n", EFI_SUCCESS, 4},
                                           HeaderCase{u"agent_version=1 no line feed", EFI_INVALID_PARAMETER, 12345},
                                           HeaderCase{u"", EFI_INVALID_PARAMETER, 12345},
                                           // the text ends at a NUL, and what follows is not searched
                                           HeaderCase{std::u16string(u"header\0\nrest", 12), EFI_INVALID_PARAMETER,
                                                      12345}));

TEST(SkipManifestHeader, LooksNoFurtherThanTheLengthGiven) {
  UINTN RecordStart = 0;
  EXPECT_EQ(SkipManifestHeader(u"abc\n", 3, &RecordStart), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SkipManifestHeader(nullptr, 3, &RecordStart), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SkipManifestHeader(u"abc\n", 4, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
