// SHA-256 against OpenSSL, at the lengths where padding changes shape (a block with room for the
// length, a block without, exact blocks) and fed in pieces that straddle block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "RsaTestKeys.h"
#include "platform/standin/Sha256.h"

namespace {

// Repeatable test bytes. Index * 131 alone would repeat every 256 bytes; adding Index >> 8 shifts
// each such run, so byte 0 is 7 and byte 256 is 8.
std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Index * 131 + (Index >> 8) + 7);
  }
  return Bytes;
}

// The last piece is cut to what is left: 1000 bytes in pieces of 64 end with one of 40. Empty Data
// makes no update call, so the digest comes from Sha256Init and Sha256Final alone.
std::array<uint8_t, 32> OursInPieces(const std::vector<uint8_t> &Data, size_t Piece) {
  Sha256Context Context;
  Sha256Init(&Context);
  for (size_t Offset = 0; Offset < Data.size(); Offset += Piece) {
    Sha256Update(&Context, Data.data() + Offset, std::min(Piece, Data.size() - Offset));
  }
  std::array<uint8_t, 32> Digest{};
  Sha256Final(&Context, Digest.data());
  return Digest;
}

class Sha256Length : public ::testing::TestWithParam<size_t> {};

TEST_P(Sha256Length, OneShotMatchesOpenSsl) {
  const std::vector<uint8_t> Data = Pattern(GetParam());
  std::array<uint8_t, 32> Digest{};
  Sha256HashAll(Data.data(), Data.size(), Digest.data());
  EXPECT_EQ(Digest, rsatest::OpenSslSha256(Data.data(), Data.size()));
}

TEST_P(Sha256Length, PiecesOfAnySizeGiveTheSameDigest) {
  const std::vector<uint8_t> Data = Pattern(GetParam());
  const auto Expected = rsatest::OpenSslSha256(Data.data(), Data.size());
  for (size_t Piece : {size_t{1}, size_t{3}, size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{4097}}) {
    EXPECT_EQ(OursInPieces(Data, Piece), Expected) << "pieces of " << Piece;
  }
}

// Padding adds one marker byte and an eight-byte length. 55 + 9 fills one 64-byte block exactly,
// while 56 needs a second; 119 and 120 repeat this one block later.
INSTANTIATE_TEST_SUITE_P(PaddingShapes, Sha256Length,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 1 << 20));

TEST(Sha256, EmptyUpdatesBetweenPiecesChangeNothing) {
  const std::vector<uint8_t> Data = Pattern(100);
  Sha256Context Context;
  Sha256Init(&Context);
  Sha256Update(&Context, nullptr, 0);
  // These 60 bytes leave a partly filled block, so the empty update that follows must keep it. The
  // last 40 bytes complete it with 4 and leave 36 over.
  Sha256Update(&Context, Data.data(), 60);
  Sha256Update(&Context, nullptr, 0);
  Sha256Update(&Context, Data.data() + 60, 40);
  std::array<uint8_t, 32> Digest{};
  Sha256Final(&Context, Digest.data());
  EXPECT_EQ(Digest, rsatest::OpenSslSha256(Data.data(), Data.size()));
}

} // namespace
