// The crypto service stand-in as the recovery driver meets it: located through the boot services,
// fed OpenSSL's signatures and digests, and refusing whatever was not signed with the key given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "RsaTestKeys.h"
#include "platform/standin/CryptoService.h"
#include "support/SimulatorTest.h"

namespace {

using rsatest::Block;
using rsatest::KeyKind;

constexpr UINTN SHA256 = CRYPTO_ALGORITHM_RSA2048_SHA256;

std::vector<uint8_t> Text(const char *Value) { return std::vector<uint8_t>(Value, Value + strlen(Value)); }

template <typename Bytes> Bytes Reversed(Bytes Value) {
  std::reverse(Value.begin(), Value.end());
  return Value;
}

class CryptoService : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(InstallCryptoService(gBS, &Handle), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&CRYPTO_SERVICE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Service)),
              EFI_SUCCESS);
  }

  // One data block, as the driver passes a manifest.
  EFI_STATUS Verify(const std::vector<uint8_t> &Message, const uint8_t *Key, const uint8_t *Signature,
                    UINTN SignatureSize = 256, UINTN KeySize = 256, UINTN Algorithm = SHA256) const {
    const VOID *Blocks[] = {Message.data()};
    const UINT64 Sizes[] = {Message.size()};
    return Service->VerifySignature(Blocks, Sizes, 1, Key, KeySize, Signature, SignatureSize, Algorithm);
  }
  EFI_STATUS Verify(const std::vector<uint8_t> &Message, const Block &Key, const Block &Signature) const {
    return Verify(Message, Key.data(), Signature.data());
  }

  EFI_HANDLE Handle = nullptr;
  CRYPTO_SERVICE_PROTOCOL *Service = nullptr;
  const std::vector<uint8_t> Manifest = Text("agent_version=7\nfile=efi/boot/bootx64.efi\n");
};

TEST_F(CryptoService, OpenSslSignaturesVerifyUnderEveryKindOfModulus) {
  for (KeyKind Kind : rsatest::AllKinds) {
    const rsatest::TestKey &Key = rsatest::Key(Kind);
    EXPECT_EQ(Verify(Manifest, Key.Modulus(), Key.Sign(Manifest)), EFI_SUCCESS) << rsatest::Name(Kind);
  }
}

TEST_F(CryptoService, EverySingleByteChangeOfTheSignatureIsRefused) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Leading80);
  const Block Signature = Key.Sign(Manifest);
  for (size_t Index = 0; Index < Signature.size(); Index++) {
    for (uint8_t Flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
      Block Changed = Signature;
      Changed[Index] ^= Flip;
      EXPECT_EQ(Verify(Manifest, Key.Modulus(), Changed), EFI_SECURITY_VIOLATION)
          << "byte " << Index << " ^ " << int(Flip);
    }
  }
}

TEST_F(CryptoService, EverySingleByteChangeOfTheMessageIsRefused) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const std::vector<uint8_t> Message = Text("agent_version=12");
  const Block Signature = Key.Sign(Message);
  ASSERT_EQ(Verify(Message, Key.Modulus(), Signature), EFI_SUCCESS);
  for (size_t Index = 0; Index < Message.size(); Index++) {
    std::vector<uint8_t> Changed = Message;
    Changed[Index] ^= 0x01;
    EXPECT_EQ(Verify(Changed, Key.Modulus(), Signature), EFI_SECURITY_VIOLATION) << "byte " << Index;
  }
  std::vector<uint8_t> Shorter(Message.begin(), Message.end() - 1), Longer = Message;
  Longer.push_back(0);
  EXPECT_EQ(Verify(Shorter, Key.Modulus(), Signature), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(Longer, Key.Modulus(), Signature), EFI_SECURITY_VIOLATION);
}

TEST_F(CryptoService, ASignatureUnderAnotherKeyIsRefused) {
  const Block Signature = rsatest::Key(KeyKind::Leading81).Sign(Manifest);
  EXPECT_EQ(Verify(Manifest, rsatest::Key(KeyKind::Generated).Modulus(), Signature), EFI_SECURITY_VIOLATION);
}

TEST_F(CryptoService, ASignatureNotBelowTheModulusIsRefused) {
  const Block &Modulus = rsatest::Key(KeyKind::LeadingFF).Modulus();
  Block AllOnes;
  AllOnes.fill(0xFF);
  EXPECT_EQ(Verify(Manifest, Modulus, Modulus), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(Manifest, Modulus, AllOnes), EFI_SECURITY_VIOLATION);
}

// Key and signature are read most significant byte first, as OpenSSL writes them; the other order
// is a different number and must not verify, so a caller's second try in reverse order is only
// ever accepted by a service that reads the other way.
TEST_F(CryptoService, TheLittleEndianFormsDoNotVerify) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const Block Signature = Key.Sign(Manifest);
  EXPECT_NE(Verify(Manifest, Reversed(Key.Modulus()), Reversed(Signature)), EFI_SUCCESS);
  EXPECT_NE(Verify(Manifest, Key.Modulus(), Reversed(Signature)), EFI_SUCCESS);
  EXPECT_NE(Verify(Manifest, Reversed(Key.Modulus()), Signature), EFI_SUCCESS);
}

TEST_F(CryptoService, WrongSizesAreRefused) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const Block Signature = Key.Sign(Manifest);
  // Room for one byte more than either size, so only the sizes are wrong, never the buffers.
  std::vector<uint8_t> KeyBytes(Key.Modulus().begin(), Key.Modulus().end()),
      SignatureBytes(Signature.begin(), Signature.end());
  KeyBytes.push_back(0);
  SignatureBytes.push_back(0);
  struct Case {
    UINTN KeySize;
    UINTN SignatureSize;
    EFI_STATUS Expected;
  };
  for (const Case &C : {Case{255, 256, EFI_INVALID_PARAMETER}, Case{257, 256, EFI_INVALID_PARAMETER},
                        Case{0, 256, EFI_INVALID_PARAMETER}, Case{128, 256, EFI_INVALID_PARAMETER},
                        Case{256, 255, EFI_SECURITY_VIOLATION}, Case{256, 257, EFI_SECURITY_VIOLATION},
                        Case{256, 0, EFI_SECURITY_VIOLATION}, Case{256, 512, EFI_SECURITY_VIOLATION}}) {
    std::vector<uint8_t> K = KeyBytes, S = SignatureBytes;
    K.resize(std::max<size_t>(K.size(), C.KeySize));
    S.resize(std::max<size_t>(S.size(), C.SignatureSize));
    EXPECT_EQ(Verify(Manifest, K.data(), S.data(), C.SignatureSize, C.KeySize), C.Expected)
        << "key " << C.KeySize << ", signature " << C.SignatureSize;
  }
}

TEST_F(CryptoService, KeysThatAreNoRsaModulusAreRefused) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const Block Signature = Key.Sign(Manifest);
  Block Even = Key.Modulus(), LeadingZero = Key.Modulus();
  Even.back() &= 0xFE;
  LeadingZero[0] = 0;
  for (const Block &Modulus : {Even, LeadingZero, Block{}}) {
    EXPECT_EQ(Verify(Manifest, Modulus, Signature), EFI_INVALID_PARAMETER);
  }
}

TEST_F(CryptoService, OnlyAlgorithmTwoIsOffered) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const Block Signature = Key.Sign(Manifest);
  for (UINTN Algorithm : {UINTN{0}, UINTN{1}, UINTN{3}, ~UINTN{0}}) {
    EXPECT_EQ(Verify(Manifest, Key.Modulus().data(), Signature.data(), 256, 256, Algorithm), EFI_UNSUPPORTED);
    UINT8 Digest[32];
    UINTN Size = sizeof(Digest);
    EXPECT_EQ(Service->HashData(Algorithm, Manifest.data(), Manifest.size(), Digest, &Size), EFI_UNSUPPORTED);
  }
}

TEST_F(CryptoService, MissingArgumentsAreInvalid) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Generated);
  const Block Signature = Key.Sign(Manifest);
  struct Call {
    const VOID *const *Data;
    const UINT64 *Sizes;
    UINTN Count;
    const UINT8 *Key;
    const UINT8 *Signature;
  };
  const VOID *Blocks[] = {Manifest.data()};
  const UINT64 Sizes[] = {Manifest.size()};
  const VOID *MissingBlock[] = {nullptr};
  const Call Good = {Blocks, Sizes, 1, Key.Modulus().data(), Signature.data()};
  std::vector<std::function<void(Call &)>> Breaks = {
      [](Call &C) { C.Data = nullptr; },      [](Call &C) { C.Sizes = nullptr; },
      [](Call &C) { C.Count = 0; },           [](Call &C) { C.Key = nullptr; },
      [](Call &C) { C.Signature = nullptr; }, [&](Call &C) { C.Data = MissingBlock; },
  };
  for (size_t Index = 0; Index < Breaks.size(); Index++) {
    Call C = Good;
    Breaks[Index](C);
    EXPECT_EQ(Service->VerifySignature(C.Data, C.Sizes, C.Count, C.Key, 256, C.Signature, 256, SHA256),
              EFI_INVALID_PARAMETER)
        << "case " << Index;
  }
  EXPECT_EQ(Service->VerifySignature(Good.Data, Good.Sizes, Good.Count, Good.Key, 256, Good.Signature, 256, SHA256),
            EFI_SUCCESS);
}

// The signature covers the concatenation, so how the data is cut into blocks must not matter,
// but their order and every block's presence must.
TEST_F(CryptoService, BlocksVerifyAsTheirConcatenation) {
  const rsatest::TestKey &Key = rsatest::Key(KeyKind::Leading81);
  const Block Signature = Key.Sign(Manifest);
  const UINT8 *Bytes = Manifest.data();
  const UINT64 Size = Manifest.size();
  const auto Check = [&](std::vector<const VOID *> Blocks, std::vector<UINT64> Sizes) {
    return Service->VerifySignature(Blocks.data(), Sizes.data(), Blocks.size(), Key.Modulus().data(), 256,
                                    Signature.data(), 256, SHA256);
  };
  EXPECT_EQ(Check({Bytes, Bytes + 1}, {1, Size - 1}), EFI_SUCCESS);
  EXPECT_EQ(Check({Bytes, Bytes + 10, Bytes + 20}, {10, 10, Size - 20}), EFI_SUCCESS);
  EXPECT_EQ(Check({Bytes, nullptr, Bytes + 20}, {20, 0, Size - 20}), EFI_SUCCESS) << "an empty block adds nothing";
  EXPECT_EQ(Check({Bytes + 20, Bytes}, {Size - 20, 20}), EFI_SECURITY_VIOLATION) << "blocks out of order";
  EXPECT_EQ(Check({Bytes, Bytes + 20}, {20, Size - 21}), EFI_SECURITY_VIOLATION) << "last byte left out";
}

TEST_F(CryptoService, HashDataGivesTheSha256Digest) {
  const std::vector<uint8_t> Data(5000, 0x5A);
  std::array<UINT8, 40> Digest{};
  UINTN Size = Digest.size();
  ASSERT_EQ(Service->HashData(SHA256, Data.data(), Data.size(), Digest.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 32u);
  const auto Expected = rsatest::OpenSslSha256(Data.data(), Data.size());
  EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Digest.begin()));
  EXPECT_TRUE(std::all_of(Digest.begin() + 32, Digest.end(), [](UINT8 B) { return B == 0; }))
      << "nothing written past the digest";

  Size = 32;
  ASSERT_EQ(Service->HashData(SHA256, nullptr, 0, Digest.data(), &Size), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Digest.begin(), Digest.begin() + 32, rsatest::OpenSslSha256("", 0).begin()));
}

TEST_F(CryptoService, HashDataReportsTheSizeItNeeds) {
  for (UINTN Given : {UINTN{0}, UINTN{1}, UINTN{31}}) {
    std::array<UINT8, 32> Digest{};
    UINTN Size = Given;
    EXPECT_EQ(Service->HashData(SHA256, Manifest.data(), Manifest.size(), Digest.data(), &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, 32u);
    EXPECT_EQ(Digest, (std::array<UINT8, 32>{})) << "a buffer too small is left alone";
  }
  UINTN Size = 0;
  EXPECT_EQ(Service->HashData(SHA256, Manifest.data(), Manifest.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 32u);
}

TEST_F(CryptoService, HashDataRefusesMissingArguments) {
  UINT8 Digest[32];
  UINTN Size = sizeof(Digest);
  EXPECT_EQ(Service->HashData(SHA256, Manifest.data(), Manifest.size(), Digest, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->HashData(SHA256, nullptr, 1, Digest, &Size), EFI_INVALID_PARAMETER);
  Size = sizeof(Digest);
  EXPECT_EQ(Service->HashData(SHA256, Manifest.data(), Manifest.size(), nullptr, &Size), EFI_INVALID_PARAMETER);
}

using CryptoServiceInstall = SimulatorTest;

TEST_F(CryptoServiceInstall, GoesOnTheHandleGivenOrANewOne) {
  int Other = 0;
  const EFI_GUID OtherGuid = {0x5eed0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EFI_HANDLE Existing = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Existing, &OtherGuid, EFI_NATIVE_INTERFACE, &Other), EFI_SUCCESS);
  EFI_HANDLE Given = Existing;
  ASSERT_EQ(InstallCryptoService(gBS, &Given), EFI_SUCCESS);
  EXPECT_EQ(Given, Existing);

  EFI_HANDLE Fresh = nullptr;
  ASSERT_EQ(InstallCryptoService(gBS, &Fresh, CryptoServiceMembers::WithoutVerifySignature), EFI_SUCCESS);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_NE(Fresh, Existing);

  CRYPTO_SERVICE_PROTOCOL *Full = nullptr, *HashOnly = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Existing, &CRYPTO_SERVICE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Full)),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Fresh, &CRYPTO_SERVICE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&HashOnly)),
            EFI_SUCCESS);
  EXPECT_NE(Full->VerifySignature, nullptr);
  EXPECT_EQ(HashOnly->VerifySignature, nullptr);
  ASSERT_NE(HashOnly->HashData, nullptr);
  UINT8 Digest[32];
  UINTN Size = sizeof(Digest);
  EXPECT_EQ(HashOnly->HashData(CRYPTO_ALGORITHM_RSA2048_SHA256, "abc", 3, Digest, &Size), EFI_SUCCESS);
  const auto Expected = rsatest::OpenSslSha256("abc", 3);
  EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Digest));
}

TEST_F(CryptoServiceInstall, NeedsBootServicesAndAHandleSlot) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(InstallCryptoService(nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InstallCryptoService(gBS, nullptr), EFI_INVALID_PARAMETER);
  VOID *Service = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&CRYPTO_SERVICE_PROTOCOL_GUID, nullptr, &Service), EFI_NOT_FOUND);
}

} // namespace
