// File digests through the crypto stand-in, against digests made by OpenSSL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RsaTestKey.h"
#include "platform/standin/CryptoService.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/acquire/FileDigest.h"
#include "support/SimulatorTest.h"

namespace {

using manifest_test::Sha256;

class FileDigestTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallCryptoService(Sim.BootServices(), &Handle), EFI_SUCCESS);
    ASSERT_EQ(LocateCryptoService(), EFI_SUCCESS);
  }
  // Only a pointer to the digest is passed on, without a length, so the vector must hold a full 32
  // bytes.
  static EFI_STATUS Verify(const std::string &Data, const std::vector<UINT8> &Digest) {
    return VerifyFileDigest(Data.data(), Data.size(), Digest.data());
  }
};

TEST_F(FileDigestTest, AcceptsTheContentsDigest) {
  // Longer than a 16-bit length can express, while the second call covers a single byte.
  const std::string Data(70000, 'x');
  EXPECT_EQ(Verify(Data, Sha256(Data)), EFI_SUCCESS);
  EXPECT_EQ(Verify("a", Sha256("a")), EFI_SUCCESS);
}

TEST_F(FileDigestTest, RefusesContentThatDiffersInTheLastByte) {
  const std::string Data = "MZ agent image";
  std::string Changed = Data;
  // Flipping the lowest bit turns the final "e" into "d". The same is then done to the digest, so
  // both sides are shown to count up to their last byte.
  Changed.back() ^= 1;
  EXPECT_EQ(Verify(Changed, Sha256(Data)), EFI_SECURITY_VIOLATION);
  std::vector<UINT8> Digest = Sha256(Data);
  Digest.back() ^= 1;
  EXPECT_EQ(Verify(Data, Digest), EFI_SECURITY_VIOLATION);
}

TEST_F(FileDigestTest, EmptyOrMissingDataOrDigestIsRefused) {
  // This is the correct digest of no data, so the refusal comes from the length of 0 and not from
  // a mismatch.
  const std::vector<UINT8> EmptyDigest = Sha256("");
  EXPECT_EQ(VerifyFileDigest("", 0, EmptyDigest.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VerifyFileDigest(nullptr, 5, EmptyDigest.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VerifyFileDigest("abc", 3, nullptr), EFI_INVALID_PARAMETER);
}

// Hashing services that misbehave, put in place of the stand-in.
struct HashCase {
  const char *Name;
  EFI_STATUS Status; // what HashData returns
  UINTN DigestSize;  // what it reports
  EFI_STATUS Expected;
};

class HashServiceTest : public SimulatorTest, public ::testing::WithParamInterface<HashCase> {
protected:
  static EFI_STATUS EFIAPI Hash(UINTN Algorithm, const VOID *Data, UINTN DataSize, UINT8 *Digest, UINTN *DigestSize) {
    AlgorithmSeen = Algorithm;
    // DigestSize goes in as the room available and comes out as the size written, so it is noted
    // before it is overwritten.
    RoomSeen = *DigestSize;
    const std::vector<UINT8> Real = Sha256(std::string(static_cast<const char *>(Data), DataSize));
    const UINTN Reported = GetParam().DigestSize;
    std::copy(Real.begin(), Real.begin() + std::min<UINTN>(Reported, Real.size()), Digest);
    *DigestSize = Reported;
    return GetParam().Status;
  }
  static inline UINTN AlgorithmSeen = 0, RoomSeen = 0;
};

// A digest of another size is no match, even when the expected digest has the zeroes the short
// one leaves behind.
TEST_P(HashServiceTest, ResultIsReported) {
  // Only the hash entry is filled; checking a digest needs neither of the other two.
  CRYPTO_SERVICE_PROTOCOL Service{nullptr, nullptr, Hash};
  gCryptoService = &Service;
  const std::string Data = "content";
  std::vector<UINT8> Expected = Sha256(Data);
  // For a reported 20 the expected digest keeps its first 20 bytes and ends in 12 zeroes.
  // Comparing the bytes alone could then match, so only a check of the reported size refuses it.
  // For a reported 32 nothing changes, and the failing row shows that the status counts even when
  // the digest is right.
  std::fill(Expected.begin() + std::min<UINTN>(GetParam().DigestSize, Expected.size()), Expected.end(), 0);
  EXPECT_EQ(VerifyFileDigest(Data.data(), Data.size(), Expected.data()), GetParam().Expected);
  gCryptoService = nullptr;
  // The service is asked for SHA-256 into a buffer it is told holds exactly one digest.
  EXPECT_EQ(AlgorithmSeen, CRYPTO_ALGORITHM_RSA2048_SHA256);
  EXPECT_EQ(RoomSeen, CRYPTO_SHA256_DIGEST_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Services, HashServiceTest,
                         ::testing::Values(HashCase{"Honest", EFI_SUCCESS, 32, EFI_SUCCESS},
                                           HashCase{"Fails", EFI_DEVICE_ERROR, 32, EFI_DEVICE_ERROR},
                                           HashCase{"ShortDigest", EFI_SUCCESS, 20, EFI_SECURITY_VIOLATION},
                                           HashCase{"NoDigest", EFI_SUCCESS, 0, EFI_SECURITY_VIOLATION}),
                         [](const ::testing::TestParamInfo<HashCase> &Info) { return std::string(Info.param.Name); });

class NoHashServiceTest : public SimulatorTest {};

TEST_F(NoHashServiceTest, IsUnsupported) {
  EXPECT_EQ(LocateCryptoService(), EFI_NOT_FOUND);
  const std::vector<UINT8> Digest = Sha256("abc");
  EXPECT_EQ(VerifyFileDigest("abc", 3, Digest.data()), EFI_UNSUPPORTED);
  // A service that is present but has no hash function gives the same answer as no service.
  CRYPTO_SERVICE_PROTOCOL Service{nullptr, nullptr, nullptr};
  gCryptoService = &Service;
  EXPECT_EQ(VerifyFileDigest("abc", 3, Digest.data()), EFI_UNSUPPORTED);
  gCryptoService = nullptr;
}

} // namespace
