// The RSA-2048 arithmetic and PKCS#1 v1.5 check against OpenSSL, for moduli whose leading byte
// sits at either end of its range, where carries out of the top limb and the final reductions of
// Montgomery multiplication are exercised hardest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "RsaTestKeys.h"
#include "platform/standin/Rsa2048.h"

namespace {

using rsatest::Block;
using rsatest::KeyKind;

Block Small(uint8_t Value) {
  Block Bytes{};
  Bytes.back() = Value;
  return Bytes;
}

Block MinusOne(Block Value) {
  for (size_t Index = Value.size(); Index-- != 0;) {
    if (Value[Index]-- != 0) {
      break;
    }
  }
  return Value;
}

class Rsa2048Key : public ::testing::TestWithParam<KeyKind> {
protected:
  const rsatest::TestKey &Key() const { return rsatest::Key(GetParam()); }
};

TEST_P(Rsa2048Key, PublicOperationMatchesOpenSsl) {
  std::vector<Block> Values = {Small(0), Small(1), Small(2), MinusOne(Key().Modulus())};
  for (int Draw = 0; Draw < 8; Draw++) {
    Values.push_back(Key().RandomBelowModulus());
  }
  for (const Block &Value : Values) {
    Block Ours{};
    ASSERT_EQ(Rsa2048PublicOperation(Key().Modulus().data(), Value.data(), Ours.data()), EFI_SUCCESS);
    EXPECT_EQ(Ours, Key().RaiseToPublicExponent(Value));
  }
}

TEST_P(Rsa2048Key, ValuesNotBelowTheModulusAreNoSignature) {
  Block AllOnes;
  AllOnes.fill(0xFF);
  for (const Block &Value : {Key().Modulus(), AllOnes}) {
    Block Message{};
    EXPECT_EQ(Rsa2048PublicOperation(Key().Modulus().data(), Value.data(), Message.data()), EFI_SECURITY_VIOLATION);
  }
}

TEST_P(Rsa2048Key, OpenSslSignatureVerifies) {
  const std::vector<uint8_t> Message = {'a', 'g', 'e', 'n', 't'};
  const Block Signature = Key().Sign(Message);
  const auto Digest = rsatest::OpenSslSha256(Message.data(), Message.size());
  EXPECT_EQ(Rsa2048VerifySha256(Key().Modulus().data(), 256, Signature.data(), 256, Digest.data()), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Moduli, Rsa2048Key, ::testing::ValuesIn(rsatest::AllKinds),
                         [](const auto &Info) { return rsatest::Name(Info.param); });

// The block a signer opens to, written out here byte by byte rather than taken from the code.
Block EncodedSha256(const std::array<uint8_t, 32> &Digest) {
  static constexpr uint8_t DigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  Block Encoded;
  Encoded.fill(0xFF);
  Encoded[0] = 0x00;
  Encoded[1] = 0x01;
  const size_t Tail = sizeof(DigestInfo) + Digest.size();
  Encoded[Encoded.size() - Tail - 1] = 0x00;
  std::copy(std::begin(DigestInfo), std::end(DigestInfo), Encoded.end() - Tail);
  std::copy(Digest.begin(), Digest.end(), Encoded.end() - Digest.size());
  return Encoded;
}

class Rsa2048Encoding : public ::testing::Test {
protected:
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const std::vector<uint8_t> Message = {'m', 'f', 't'};
  const std::array<uint8_t, 32> Digest = rsatest::OpenSslSha256(Message.data(), Message.size());

  EFI_STATUS Verify(const Block &Signature) const {
    return Rsa2048VerifySha256(Key.Modulus().data(), 256, Signature.data(), 256, Digest.data());
  }
};

TEST_F(Rsa2048Encoding, OpenSslSignsExactlyTheBlockWeExpect) {
  EXPECT_EQ(Key.SignRaw(EncodedSha256(Digest)), Key.Sign(Message));
  EXPECT_EQ(Verify(Key.SignRaw(EncodedSha256(Digest))), EFI_SUCCESS);
}

// A verifier that checks only the digest at the end, or skips the padding, accepts blocks a forger
// can make; every byte of the opened block must count.
TEST_F(Rsa2048Encoding, AChangeAnywhereInTheOpenedBlockIsRefused) {
  const Block Encoded = EncodedSha256(Digest);
  for (size_t Index = 0; Index < Encoded.size(); Index++) {
    Block Changed = Encoded;
    Changed[Index] ^= (Index == 0) ? 0x01 : 0x40; // stays below any 2048-bit modulus
    EXPECT_EQ(Verify(Key.SignRaw(Changed)), EFI_SECURITY_VIOLATION) << "block byte " << Index;
  }
}

TEST_F(Rsa2048Encoding, DigestInfoWithoutItsNullParametersIsRefused) {
  // The shorter DigestInfo some signers emit: the NULL is left out and the padding is two bytes
  // longer. We recompute the one encoding and accept only that.
  static constexpr uint8_t ShortInfo[] = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                          0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
  Block Encoded;
  Encoded.fill(0xFF);
  Encoded[0] = 0x00;
  Encoded[1] = 0x01;
  const size_t Tail = sizeof(ShortInfo) + Digest.size();
  Encoded[Encoded.size() - Tail - 1] = 0x00;
  std::copy(std::begin(ShortInfo), std::end(ShortInfo), Encoded.end() - Tail);
  std::copy(Digest.begin(), Digest.end(), Encoded.end() - Digest.size());
  EXPECT_EQ(Verify(Key.SignRaw(Encoded)), EFI_SECURITY_VIOLATION);
}

} // namespace
