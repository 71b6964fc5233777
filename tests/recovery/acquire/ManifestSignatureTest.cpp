// Manifest signatures made by OpenSSL and checked through the crypto stand-in, and what a
// verified manifest becomes in the candidate table.
#include <gtest/gtest.h>

#include <algorithm>

#include "CandidateTableFixture.h"
#include "RsaTestKey.h"
#include "platform/standin/CryptoService.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/acquire/ManifestSignature.h"
#include "recovery/acquire/ManifestText.h"
#include "recovery/common/RecoveryResultCodes.h"

namespace {

using manifest_test::RsaTestKey;

// A header line and one record, both ended by CRLF, 107 bytes in all. The 12 in the header is the
// version the candidate table is expected to show once this manifest is added.
const std::string MANIFEST =
    "agent_version=12\r\n"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 efi\\boot\\bootx64.efi 4\r\n";

// Takes its argument by value, so the caller's vector keeps its order and both orders can be
// compared in one test.
std::vector<UINT8> Reversed(std::vector<UINT8> Bytes) {
  std::reverse(Bytes.begin(), Bytes.end());
  return Bytes;
}

class ManifestSignatureTest : public CandidateTableTest {
protected:
  // Runs once per test suite, not per test, because making an RSA key is slow. Suites derived from
  // this fixture run it again for themselves and reuse the same static pointer, which works
  // because suites run one after another.
  static void SetUpTestSuite() { Key = new RsaTestKey(); }
  static void TearDownTestSuite() {
    delete Key;
    Key = nullptr;
  }

  // The base SetUp comes first because InstallService needs the simulator's boot services.
  void SetUp() override {
    CandidateTableTest::SetUp();
    InstallService(CryptoServiceMembers::All);
  }
  // Installing has to precede locating, since LocateCryptoService answers EFI_NOT_FOUND when no
  // service is present. An ASSERT here only leaves this helper, but gtest skips the test body
  // after a fatal failure during SetUp.
  void InstallService(CryptoServiceMembers Members) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallCryptoService(Sim.BootServices(), &Handle, Members), EFI_SUCCESS);
    ASSERT_EQ(LocateCryptoService(), EFI_SUCCESS);
  }

  // The key is passed without a length, so PublicKey has to hold a full-sized key. The signature
  // carries its own size, which lets tests pass short and empty ones.
  static EFI_STATUS Verify(const std::string &Manifest, const std::vector<UINT8> &Signature,
                           const std::vector<UINT8> &PublicKey) {
    return VerifyManifestSignature(reinterpret_cast<const UINT8 *>(Manifest.data()), Manifest.size(), Signature.data(),
                                   Signature.size(), PublicKey.data());
  }

  // AddVerifiedManifest with pool copies, freed here when the candidate did not take them.
  EFI_STATUS AddVerified(const std::string &Manifest, const std::vector<UINT8> &Signature, RecoverySourceKind Kind) {
    UINT8 *Bytes = PoolCopy(Manifest);
    UINT8 *SignatureBytes = PoolCopy(Signature);
    const EFI_STATUS Status = AddVerifiedManifest(Bytes, Manifest.size(), SignatureBytes, Signature.size(), Kind);
    // Ownership moves only on success. After an error both buffers still belong to the caller,
    // while freeing them after a success would leave the candidate pointing at released memory.
    if (EFI_ERROR(Status)) {
      FreePool(Bytes);
      FreePool(SignatureBytes);
    }
    return Status;
  }

  static RsaTestKey *Key;
};

RsaTestKey *ManifestSignatureTest::Key = nullptr;

TEST_F(ManifestSignatureTest, AcceptsTheSignatureOfTheManifest) {
  EXPECT_EQ(Verify(MANIFEST, Key->Sign(MANIFEST), Key->Modulus()), EFI_SUCCESS);
}

// Name becomes the suffix of the test's name, so it must be unique within the suite and limited to
// characters gtest allows there.
struct ByteOrderCase {
  const char *Name;
  bool ReverseKey;
  bool ReverseSignature;
  EFI_STATUS Status;
};

class SignatureByteOrderTest : public ManifestSignatureTest, public ::testing::WithParamInterface<ByteOrderCase> {};

// The second try reverses key and signature together; a pair with only one of them reversed
// matches neither try.
TEST_P(SignatureByteOrderTest, AcceptsOnlyBothOrNeitherReversed) {
  const ByteOrderCase &Case = GetParam();
  const std::vector<UINT8> Signature = Key->Sign(MANIFEST);
  // Only the key and signature are ever reversed; the manifest bytes stay in order. With
  // KeyReversed, the first try pairs a reversed key with a good signature, and the second pairs
  // the good key with a reversed signature, so both fail.
  EXPECT_EQ(Verify(MANIFEST, Case.ReverseSignature ? Reversed(Signature) : Signature,
                   Case.ReverseKey ? Reversed(Key->Modulus()) : Key->Modulus()),
            Case.Status);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SignatureByteOrderTest,
    ::testing::Values(ByteOrderCase{"AsWritten", false, false, EFI_SUCCESS},
                      ByteOrderCase{"BothReversed", true, true, EFI_SUCCESS},
                      ByteOrderCase{"KeyReversed", true, false, RECOVERY_MANIFEST_SIGNATURE_BAD},
                      ByteOrderCase{"SignatureReversed", false, true, RECOVERY_MANIFEST_SIGNATURE_BAD}),
    [](const ::testing::TestParamInfo<ByteOrderCase> &Info) { return std::string(Info.param.Name); });

TEST_F(ManifestSignatureTest, RefusesOtherKeysAndBrokenSignatures) {
  // A second key pair, sound in itself, so the next two checks fail only because key and signature
  // do not belong together.
  RsaTestKey Other;
  const std::vector<UINT8> Signature = Key->Sign(MANIFEST);
  EXPECT_EQ(Verify(MANIFEST, Signature, Other.Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD);
  EXPECT_EQ(Verify(MANIFEST, Other.Sign(MANIFEST), Key->Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD);
  // Drops the last byte of an otherwise good signature, so the length alone makes it invalid.
  EXPECT_EQ(Verify(MANIFEST, std::vector<UINT8>(Signature.begin(), Signature.end() - 1), Key->Modulus()),
            RECOVERY_MANIFEST_SIGNATURE_BAD);
  EXPECT_EQ(Verify(MANIFEST, std::vector<UINT8>(), Key->Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD);
  // One space after the final line feed adds no record, yet the signature covers the exact bytes
  // and size, so it no longer matches.
  EXPECT_EQ(Verify(MANIFEST + " ", Signature, Key->Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD);
}

// TAMPER: every change of a single byte of a small signed manifest, to every other value, is
// refused - including the bytes after a NUL, which end the parsed text but not what the signature
// covers - and so is every byte of its signature changed by each single-bit flip and by its
// complement. One case per manifest byte and per run of signature bytes, so that CTest can spread
// the many RSA operations over its jobs.
const std::string TAMPER_MANIFEST("agent_version=2\nab12 efi\\a.efi 4\n\0after\n", 40);
// Has to divide the signature length evenly, because each case walks a full run from its start.
// With 256 bytes there are 16 cases, the last covering bytes 240 to 255; an uneven value would
// index past the end.
constexpr UINTN SIGNATURE_BYTES_PER_CASE = 16;

class ManifestTamperTest : public ManifestSignatureTest, public ::testing::WithParamInterface<UINTN> {};

TEST_P(ManifestTamperTest, EveryValueOfTheByteIsRefused) {
  const std::vector<UINT8> Signature = Key->Sign(TAMPER_MANIFEST);
  // Shows that the untouched pair verifies, so the refusals below are due to the changed byte and
  // not to a broken setup.
  ASSERT_EQ(Verify(TAMPER_MANIFEST, Signature, Key->Modulus()), EFI_SUCCESS);
  const UINTN Index = GetParam();
  // Starts at 1 because XOR with 0 changes nothing; 1 to 255 reach each of the other 255 values
  // exactly once.
  for (UINTN Delta = 1; Delta <= 0xFF; Delta++) {
    std::string Tampered = TAMPER_MANIFEST;
    // The cast to UINT8 comes before the XOR so that a negative char is not sign-extended. For
    // index 0, 'a' is 0x61, and a Delta of 1 gives 0x60.
    Tampered[Index] = static_cast<char>(static_cast<UINT8>(Tampered[Index]) ^ Delta);
    ASSERT_EQ(Verify(Tampered, Signature, Key->Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD)
        << "manifest byte " << Index << " ^ " << Delta;
  }
}

// The end of the range is exclusive, giving 40 cases for indexes 0 to 39. Index 33 is the NUL, and
// 34 to 39 are the bytes behind it.
INSTANTIATE_TEST_SUITE_P(Bytes, ManifestTamperTest, ::testing::Range<UINTN>(0, TAMPER_MANIFEST.size()));

class SignatureTamperTest : public ManifestSignatureTest, public ::testing::WithParamInterface<UINTN> {};

TEST_P(SignatureTamperTest, EveryFlipOfTheBytesIsRefused) {
  const std::vector<UINT8> Signature = Key->Sign(TAMPER_MANIFEST);
  ASSERT_EQ(Verify(TAMPER_MANIFEST, Signature, Key->Modulus()), EFI_SUCCESS);
  for (UINTN Index = GetParam(); Index < GetParam() + SIGNATURE_BYTES_PER_CASE; Index++) {
    // Eight single-bit flips and the complement make nine checks per byte, or 144 per case, far
    // fewer than the 255 values tried on each manifest byte.
    for (UINT8 Delta : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
      // A fresh copy for each flip keeps changes from piling up, so exactly one byte differs from
      // the good signature.
      std::vector<UINT8> Tampered = Signature;
      Tampered[Index] ^= Delta;
      ASSERT_EQ(Verify(TAMPER_MANIFEST, Tampered, Key->Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD)
          << "signature byte " << Index << " ^ " << static_cast<unsigned>(Delta);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, SignatureTamperTest,
                         ::testing::Range<UINTN>(0, AGENT_SIGNING_KEY_SIZE, SIGNATURE_BYTES_PER_CASE));

class WithoutVerifySignatureTest : public ManifestSignatureTest {
protected:
  void SetUp() override {
    // Calls the grandparent's SetUp directly, because ManifestSignatureTest::SetUp would install
    // the service with all its members.
    CandidateTableTest::SetUp();
    InstallService(CryptoServiceMembers::WithoutVerifySignature);
  }
};

TEST_F(WithoutVerifySignatureTest, NoManifestIsTrusted) {
  const std::vector<UINT8> Signature = Key->Sign(MANIFEST);
  EXPECT_EQ(Verify(MANIFEST, Signature, Key->Modulus()), RECOVERY_MANIFEST_SIGNATURE_BAD);
  // With a complete service this pair would be accepted on the second try, so it shows that
  // neither order gets through.
  EXPECT_EQ(Verify(MANIFEST, Reversed(Signature), Reversed(Key->Modulus())), RECOVERY_MANIFEST_SIGNATURE_BAD);
  // Without a loaded key AddVerifiedManifest answers EFI_INVALID_PARAMETER, and the missing verify
  // member would not be what refuses the manifest.
  ASSERT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_SUCCESS);
  EXPECT_EQ(AddVerified(MANIFEST, Signature, SourceNetwork), RECOVERY_MANIFEST_SIGNATURE_BAD);
  EXPECT_TRUE(Table().empty());
}

// Built on CandidateTableTest rather than ManifestSignatureTest, so no service is installed and no
// RSA key is made.
class NoCryptoServiceTest : public CandidateTableTest {};

TEST_F(NoCryptoServiceTest, NoManifestIsTrusted) {
  EXPECT_EQ(LocateCryptoService(), EFI_NOT_FOUND);
  const std::vector<UINT8> Key(256, 1), Signature(256, 2);
  EXPECT_EQ(VerifyManifestSignature(reinterpret_cast<const UINT8 *>(MANIFEST.data()), MANIFEST.size(), Signature.data(),
                                    Signature.size(), Key.data()),
            RECOVERY_MANIFEST_SIGNATURE_BAD);
}

// What reaches the service on each try, scripted answers in place of the stand-in: one data
// block that is the manifest itself, the 256-byte key, the signature as given, algorithm 2 - and
// on the second try the key and the signature reversed. Only EFI_SUCCESS ends the check; a
// warning is no valid signature, and the service's own failure is not passed on.
struct VerifyCall {
  UINTN Count;
  const VOID *Block;
  UINT64 BlockSize;
  std::vector<UINT8> Key;
  std::vector<UINT8> Signature;
  UINTN Algorithm;
};

// The length of Answers is also the exact number of calls expected, so a case states both what the
// service says and how often it is asked.
struct TryCase {
  const char *Name;
  std::vector<EFI_STATUS> Answers; // one per try the service is asked
  UINTN SignatureSize;
  EFI_STATUS Expected;
};

class SignatureTriesTest : public CandidateTableTest, public ::testing::WithParamInterface<TryCase> {
protected:
  // Static because the protocol holds a plain function pointer with no context argument, so calls
  // are recorded in a static vector. The EFIAPI convention has to match the protocol's.
  static EFI_STATUS EFIAPI Verify(const VOID *const *Data, const UINT64 *DataSizes, UINTN Count, const UINT8 *PublicKey,
                                  UINTN KeySize, const UINT8 *Signature, UINTN SignatureSize, UINTN Algorithm) {
    Calls.push_back({Count, Data[0], DataSizes[0], std::vector<UINT8>(PublicKey, PublicKey + KeySize),
                     std::vector<UINT8>(Signature, Signature + SignatureSize), Algorithm});
    const std::vector<EFI_STATUS> &Answers = GetParam().Answers;
    // The call is recorded first, so the first one reads Answers[0]. A call beyond the script gets
    // EFI_SUCCESS, which makes an unwanted extra try visible in both the result and the call
    // count.
    return Calls.size() <= Answers.size() ? Answers[Calls.size() - 1] : EFI_SUCCESS;
  }
  static inline std::vector<VerifyCall> Calls;
};

TEST_P(SignatureTriesTest, PassesTheManifestKeyAndSignature) {
  const TryCase &Case = GetParam();
  // Calls is shared by all cases of the suite, so leftovers from an earlier one would shift the
  // scripted answers.
  Calls.clear();
  CRYPTO_SERVICE_PROTOCOL Service{nullptr, Verify, nullptr};
  // Sets the global directly instead of locating a service. Service lives on this stack frame, so
  // the pointer must be cleared before the test returns; the check in between is an EXPECT, which
  // does not return early.
  gCryptoService = &Service;
  // The empty case still gets a one-byte buffer, so the pointer is valid and only the size of 0 is
  // under test.
  std::vector<UINT8> Key(AGENT_SIGNING_KEY_SIZE), Signature(Case.SignatureSize == 0 ? 1 : Case.SignatureSize);
  for (UINTN Index = 0; Index < Key.size(); Index++) {
    Key[Index] = static_cast<UINT8>(Index);
  }
  for (UINTN Index = 0; Index < Signature.size(); Index++) {
    // Ascending bytes differ from their own reversal, so the two orders cannot be confused. A size
    // of 3 gives A0 A1 A2, reversed A2 A1 A0; at 256 the values wrap past 0xFF to 0x00.
    Signature[Index] = static_cast<UINT8>(0xA0 + Index);
  }
  EXPECT_EQ(VerifyManifestSignature(reinterpret_cast<const UINT8 *>(MANIFEST.data()), MANIFEST.size(), Signature.data(),
                                    Case.SignatureSize, Key.data()),
            Case.Expected);
  gCryptoService = nullptr;

  // Cuts the buffer to the size that was passed, which drops the spare byte of the empty case.
  const std::vector<UINT8> GivenSignature(Signature.begin(), Signature.begin() + Case.SignatureSize);
  ASSERT_EQ(Calls.size(), Case.Answers.size());
  for (UINTN Try = 0; Try < Calls.size(); Try++) {
    const VerifyCall &Call = Calls[Try];
    EXPECT_EQ(Call.Count, 1u) << "try " << Try;
    EXPECT_EQ(Call.Block, MANIFEST.data()) << "try " << Try;
    EXPECT_EQ(Call.BlockSize, MANIFEST.size()) << "try " << Try;
    EXPECT_EQ(Call.Algorithm, CRYPTO_ALGORITHM_RSA2048_SHA256) << "try " << Try;
    EXPECT_EQ(Call.Key, Try == 0 ? Key : Reversed(Key)) << "try " << Try;
    EXPECT_EQ(Call.Signature, Try == 0 ? GivenSignature : Reversed(GivenSignature)) << "try " << Try;
  }
}

// EFI warnings are not errors to EFI_ERROR, so the stale-data case would pass if the check tested
// for errors instead of for EFI_SUCCESS itself.
INSTANTIATE_TEST_SUITE_P(
    Tries, SignatureTriesTest,
    ::testing::Values(
        TryCase{"FirstTryEndsTheCheck", {EFI_SUCCESS}, 256, EFI_SUCCESS},
        TryCase{"ReversedPairOnTheSecondTry", {EFI_SECURITY_VIOLATION, EFI_SUCCESS}, 256, EFI_SUCCESS},
        TryCase{"ShortSignatureReversedWhole", {EFI_SECURITY_VIOLATION, EFI_SUCCESS}, 3, EFI_SUCCESS},
        TryCase{
            "WarningsAreNoSuccess", {EFI_WARN_STALE_DATA, EFI_WARN_STALE_DATA}, 256, RECOVERY_MANIFEST_SIGNATURE_BAD},
        TryCase{
            "ServiceFailureIsNotPassedOn", {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR}, 256, RECOVERY_MANIFEST_SIGNATURE_BAD},
        // nothing to reverse: the second try is not made
        TryCase{"EmptySignatureHasNoSecondTry", {EFI_SECURITY_VIOLATION}, 0, RECOVERY_MANIFEST_SIGNATURE_BAD}),
    [](const ::testing::TestParamInfo<TryCase> &Info) { return std::string(Info.param.Name); });

TEST_F(ManifestSignatureTest, VerifiedManifestBecomesACandidateOwningItsBuffers) {
  ASSERT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_SUCCESS);
  const std::vector<UINT8> Signature = Key->Sign(MANIFEST);
  ASSERT_EQ(AddVerified(MANIFEST, Signature, SourceLocalDrive), EFI_SUCCESS);
  // An ASSERT, because the next line dereferences the first candidate.
  ASSERT_EQ(Table(), (std::vector<std::pair<UINT16, RecoverySourceKind>>{{12, SourceLocalDrive}}));
  const ManifestCandidate &Head = *ManifestCandidates[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Head.Manifest), Head.ManifestSize), MANIFEST);
  EXPECT_EQ(std::vector<UINT8>(Head.Signature, Head.Signature + Head.SignatureSize), Signature);
}

TEST_F(ManifestSignatureTest, BadSignatureAddsNothing) {
  ASSERT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_SUCCESS);
  std::vector<UINT8> Signature = Key->Sign(MANIFEST);
  // Flips one bit within a signature of full length, so the size gives no hint that it is bad.
  Signature[100] ^= 1;
  EXPECT_EQ(AddVerified(MANIFEST, Signature, SourceNetwork), RECOVERY_MANIFEST_SIGNATURE_BAD);
  EXPECT_TRUE(Table().empty());
}

TEST_F(ManifestSignatureTest, KeyNotLoadedOrBufferMissingIsRefused) {
  const std::vector<UINT8> Signature = Key->Sign(MANIFEST);
  // The signature is good, so the refusal comes from the signing key not being loaded yet.
  EXPECT_EQ(AddVerified(MANIFEST, Signature, SourceNetwork), EFI_INVALID_PARAMETER);
  ASSERT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_SUCCESS);
  // One buffer serves as the manifest in the first call and as the signature in the second. Both
  // calls fail, so it stays with the test and is freed once.
  UINT8 *Bytes = PoolCopy(MANIFEST);
  EXPECT_EQ(AddVerifiedManifest(Bytes, MANIFEST.size(), nullptr, 256, SourceNetwork), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddVerifiedManifest(nullptr, 100, Bytes, 256, SourceNetwork), EFI_INVALID_PARAMETER);
  FreePool(Bytes);
  EXPECT_TRUE(Table().empty());
}

TEST_F(ManifestSignatureTest, ShortManifestWithValidSignatureIsRefused) {
  ASSERT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_SUCCESS);
  // One byte under the minimum and then signed as it stands, so the length is the reason for
  // refusal, reported with a different status than a bad signature.
  const std::string Short = MANIFEST.substr(0, MANIFEST_MINIMUM_SIZE - 1);
  EXPECT_EQ(AddVerified(Short, Key->Sign(Short), SourceNetwork), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Table().empty());
}

// Each allocation on the way - the reversed copies of the second try and the candidate record -
// fails once in turn: the manifest is refused, nothing is added and nothing leaks.
TEST_F(ManifestSignatureTest, EachFailedAllocationRefusesTheManifestWithoutLeaks) {
  // Key and signature are both reversed so that the first try fails and the second has to allocate
  // its copies. In the written order those allocations would not be reached.
  ASSERT_EQ(LoadAgentSigningKey(Reversed(Key->Modulus()).data()), EFI_SUCCESS);
  const std::vector<UINT8> Signature = Reversed(Key->Sign(MANIFEST));
  for (unsigned long Nth = 1;; Nth++) {
    // Bounds the loop, which otherwise ends only when Nth exceeds the number of allocations the
    // call makes and the manifest is added.
    ASSERT_LT(Nth, 50u) << "the manifest was never added";
    UINT8 *Bytes = PoolCopy(MANIFEST);
    UINT8 *SignatureBytes = PoolCopy(Signature);
    // Counted after the two pool copies, so an equal count later means the call released what it
    // allocated and left the caller's buffers alone.
    const UINTN Before = Sim.Memory.Outstanding().size();
    // Armed after the copies are made, so the failure falls inside AddVerifiedManifest; passing 0
    // afterwards disarms it before the checks.
    Sim.Memory.FailAllocation(Nth);
    const EFI_STATUS Status =
        AddVerifiedManifest(Bytes, MANIFEST.size(), SignatureBytes, Signature.size(), SourceEmbeddedDevice);
    Sim.Memory.FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Table().size(), 1u);
      // Leaves without freeing the buffers, because the candidate now owns them.
      break;
    }
    EXPECT_TRUE(Status == RECOVERY_MANIFEST_SIGNATURE_BAD || Status == EFI_OUT_OF_RESOURCES) << Status;
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ(Sim.Memory.Outstanding().size(), Before) << "allocation " << Nth;
    FreePool(Bytes);
    FreePool(SignatureBytes);
  }
}

TEST_F(ManifestSignatureTest, KeyThatCannotBeAllocatedStaysUnloaded) {
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_OUT_OF_RESOURCES);
  // The pointer has to stay null after the failure, so that no partly loaded key can be used for a
  // later check.
  EXPECT_EQ(AgentSigningKey, nullptr);
}

} // namespace
