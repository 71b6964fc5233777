#include "Signing.h"

#include "FileIo.h"
#include "ToolError.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/ui.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace RecoveryManifest {

namespace {

constexpr unsigned long RequiredPublicExponent = 65537;
constexpr int RequiredKeyBits = 2048;
constexpr uint64_t KeyFileLimit = 1 << 20;

struct OpenSslFree {
  void operator()(EVP_MD_CTX *Context) const { EVP_MD_CTX_free(Context); }
  void operator()(EVP_PKEY_CTX *Context) const { EVP_PKEY_CTX_free(Context); }
  void operator()(BIGNUM *Number) const { BN_free(Number); }
  void operator()(OSSL_PARAM_BLD *Builder) const { OSSL_PARAM_BLD_free(Builder); }
  void operator()(OSSL_PARAM *Parameters) const { OSSL_PARAM_free(Parameters); }
  void operator()(OSSL_DECODER_CTX *Context) const { OSSL_DECODER_CTX_free(Context); }
};
template <typename T> using OpenSslPointer = std::unique_ptr<T, OpenSslFree>;

// The file bytes of a private key are wiped before they are freed.
struct KeyFileBytes {
  std::vector<uint8_t> Bytes;
  ~KeyFileBytes() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

[[noreturn]] void InternalFailure(const std::string &What) {
  unsigned long Code = ERR_get_error();
  char Reason[256] = "no detail";
  if (Code != 0) {
    ERR_error_string_n(Code, Reason, sizeof(Reason));
  }
  ERR_clear_error();
  throw ToolError(ExitCode::Internal, What + " failed in OpenSSL: " + Reason);
}

struct PassphraseState {
  std::string Prompt;
  bool Asked = false;
};

// An encrypted key is unlocked only by a person at a terminal; a script without one gets a
// clear refusal instead of a hang.
int PassphraseCallback(char *Buffer, int Size, int, void *Argument) {
  auto *State = static_cast<PassphraseState *>(Argument);
  State->Asked = true;
  if (!::isatty(STDIN_FILENO)) {
    return -1;
  }
  if (EVP_read_pw_string(Buffer, Size, State->Prompt.c_str(), 0) != 0) {
    return -1;
  }
  return static_cast<int>(std::strlen(Buffer));
}

struct DecodedKey {
  OwnedKey Key;
  bool HasPrivatePart = false;
};

DecodedKey DecodeKey(const std::filesystem::path &Path, std::span<const uint8_t> Bytes) {
  EVP_PKEY *Decoded = nullptr;
  OpenSslPointer<OSSL_DECODER_CTX> Decoder(
      OSSL_DECODER_CTX_new_for_pkey(&Decoded, nullptr, nullptr, nullptr, 0, nullptr, nullptr));
  if (!Decoder) {
    InternalFailure("setting up the key decoder");
  }
  PassphraseState State{"Passphrase for " + Path.string() + ": "};
  OSSL_DECODER_CTX_set_pem_password_cb(Decoder.get(), PassphraseCallback, &State);
  const unsigned char *Data = Bytes.data();
  size_t Length = Bytes.size();
  if (OSSL_DECODER_from_data(Decoder.get(), &Data, &Length) != 1 || Decoded == nullptr) {
    ERR_clear_error();
    if (State.Asked) {
      throw ToolError(ExitCode::UnreadableInput,
                      "cannot unlock the encrypted key " + Quoted(Path) +
                          ": wrong passphrase, or no terminal to ask for it");
    }
    throw ToolError(ExitCode::UnreadableInput,
                    "cannot read key " + Quoted(Path) + ": not a PEM or DER key, nor a 256-byte key blob");
  }
  DecodedKey Result{OwnedKey(Decoded), false};
  BIGNUM *PrivateExponent = nullptr;
  if (EVP_PKEY_get_bn_param(Decoded, OSSL_PKEY_PARAM_RSA_D, &PrivateExponent) == 1) {
    Result.HasPrivatePart = true;
    BN_clear_free(PrivateExponent);
  }
  ERR_clear_error();
  return Result;
}

// The checks that make a key usable by the platform: RSA, 2048 bits, exponent 65537.
void RequirePlatformKey(const std::filesystem::path &Path, EVP_PKEY *Key) {
  if (EVP_PKEY_get_base_id(Key) != EVP_PKEY_RSA) {
    throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) + " is not a plain RSA key");
  }
  int Bits = EVP_PKEY_get_bits(Key);
  if (Bits != RequiredKeyBits) {
    throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) + " is RSA-" + std::to_string(Bits) +
                                               "; the platform's key blob holds RSA-2048 only");
  }
  BIGNUM *RawExponent = nullptr;
  if (EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_E, &RawExponent) != 1) {
    InternalFailure("reading the public exponent");
  }
  OpenSslPointer<BIGNUM> Exponent(RawExponent);
  if (!BN_is_word(Exponent.get(), RequiredPublicExponent)) {
    char *Text = BN_bn2dec(Exponent.get());
    std::string Shown = Text != nullptr ? Text : "?";
    OPENSSL_free(Text);
    throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) + " has public exponent " + Shown +
                                               "; the platform assumes 65537");
  }
}

KeyBlob ModulusOf(EVP_PKEY *Key) {
  BIGNUM *RawModulus = nullptr;
  if (EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &RawModulus) != 1) {
    InternalFailure("reading the modulus");
  }
  OpenSslPointer<BIGNUM> Modulus(RawModulus);
  KeyBlob Blob{};
  if (BN_bn2binpad(Modulus.get(), Blob.data(), static_cast<int>(Blob.size())) != static_cast<int>(Blob.size())) {
    InternalFailure("writing the modulus");
  }
  return Blob;
}

bool ParseHexBlob(std::span<const uint8_t> Text, KeyBlob &Blob) {
  std::string Digits;
  for (uint8_t Byte : Text) {
    if (std::isxdigit(Byte)) {
      Digits += static_cast<char>(Byte);
    } else if (!std::isspace(Byte)) {
      return false;
    }
  }
  if (Digits.size() != 2 * KeyBlobSize) {
    return false;
  }
  for (size_t Index = 0; Index < KeyBlobSize; Index++) {
    Blob[Index] = static_cast<uint8_t>(std::stoul(Digits.substr(2 * Index, 2), nullptr, 16));
  }
  return true;
}

// Null when the bytes make no usable RSA modulus.
OwnedKey PublicKeyFromModulus(std::span<const uint8_t> Modulus) {
  OpenSslPointer<BIGNUM> N(BN_bin2bn(Modulus.data(), static_cast<int>(Modulus.size()), nullptr));
  OpenSslPointer<BIGNUM> E(BN_new());
  OpenSslPointer<OSSL_PARAM_BLD> Builder(OSSL_PARAM_BLD_new());
  if (!N || !E || !Builder || BN_set_word(E.get(), RequiredPublicExponent) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder.get(), OSSL_PKEY_PARAM_RSA_N, N.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder.get(), OSSL_PKEY_PARAM_RSA_E, E.get()) != 1) {
    InternalFailure("building a public key");
  }
  OpenSslPointer<OSSL_PARAM> Parameters(OSSL_PARAM_BLD_to_param(Builder.get()));
  OpenSslPointer<EVP_PKEY_CTX> Context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!Parameters || !Context || EVP_PKEY_fromdata_init(Context.get()) != 1) {
    InternalFailure("building a public key");
  }
  EVP_PKEY *Key = nullptr;
  if (EVP_PKEY_fromdata(Context.get(), &Key, EVP_PKEY_PUBLIC_KEY, Parameters.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return OwnedKey(Key);
}

bool VerifyOnce(std::span<const uint8_t> Modulus, std::span<const uint8_t> Manifest,
                std::span<const uint8_t> Signature) {
  OwnedKey Key = PublicKeyFromModulus(Modulus);
  if (!Key) {
    return false;
  }
  OpenSslPointer<EVP_MD_CTX> Context(EVP_MD_CTX_new());
  bool Valid = Context && EVP_DigestVerifyInit(Context.get(), nullptr, EVP_sha256(), nullptr, Key.get()) == 1 &&
               EVP_DigestVerify(Context.get(), Signature.data(), Signature.size(), Manifest.data(),
                                Manifest.size()) == 1;
  ERR_clear_error();
  return Valid;
}

template <typename Bytes> std::vector<uint8_t> Reversed(const Bytes &Source) {
  return std::vector<uint8_t>(Source.rbegin(), Source.rend());
}

} // namespace

void KeyDeleter::operator()(EVP_PKEY *Key) const { EVP_PKEY_free(Key); }

OwnedKey LoadSigningKey(const std::filesystem::path &Path) {
  KeyFileBytes File{ReadInputFile(Path, "key", KeyFileLimit)};
  DecodedKey Decoded = DecodeKey(Path, File.Bytes);
  if (!Decoded.HasPrivatePart) {
    throw ToolError(ExitCode::UnusableKey,
                    "key " + Quoted(Path) + " is a public key; signing needs the private key");
  }
  RequirePlatformKey(Path, Decoded.Key.get());
  return std::move(Decoded.Key);
}

KeyBlob LoadKeyBlob(const std::filesystem::path &Path) {
  KeyFileBytes File{ReadInputFile(Path, "key", KeyFileLimit)};
  KeyBlob Blob{};
  if (File.Bytes.size() == KeyBlobSize) {
    std::copy(File.Bytes.begin(), File.Bytes.end(), Blob.begin());
    return Blob;
  }
  if (ParseHexBlob(File.Bytes, Blob)) {
    return Blob;
  }
  DecodedKey Decoded = DecodeKey(Path, File.Bytes);
  RequirePlatformKey(Path, Decoded.Key.get());
  return ModulusOf(Decoded.Key.get());
}

std::vector<uint8_t> SignManifest(EVP_PKEY *Key, std::span<const uint8_t> Manifest) {
  OpenSslPointer<EVP_MD_CTX> Context(EVP_MD_CTX_new());
  size_t Length = 0;
  if (!Context || EVP_DigestSignInit(Context.get(), nullptr, EVP_sha256(), nullptr, Key) != 1 ||
      EVP_DigestSign(Context.get(), nullptr, &Length, Manifest.data(), Manifest.size()) != 1) {
    InternalFailure("signing");
  }
  std::vector<uint8_t> Signature(Length);
  if (EVP_DigestSign(Context.get(), Signature.data(), &Length, Manifest.data(), Manifest.size()) != 1 ||
      Length != SignatureSize) {
    InternalFailure("signing");
  }
  Signature.resize(Length);
  return Signature;
}

SignatureMatch CheckManifestSignature(const KeyBlob &Key, std::span<const uint8_t> Manifest,
                                      std::span<const uint8_t> Signature) {
  if (Signature.empty()) {
    return SignatureMatch::None;
  }
  if (VerifyOnce(Key, Manifest, Signature)) {
    return SignatureMatch::Primary;
  }
  if (VerifyOnce(Reversed(Key), Manifest, Reversed(Signature))) {
    return SignatureMatch::Reversed;
  }
  return SignatureMatch::None;
}

FileDigest DigestFile(const std::filesystem::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read " + Quoted(Path) + ": " + std::strerror(errno));
  }
  OpenSslPointer<EVP_MD_CTX> Context(EVP_MD_CTX_new());
  if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1) {
    InternalFailure("hashing");
  }
  FileDigest Result;
  // Sized to the file, up to 1 MiB: most listed files are small, and a folder may hold thousands.
  std::error_code Error;
  uint64_t Size = std::filesystem::file_size(Path, Error);
  std::vector<char> Chunk(std::clamp<uint64_t>(Error ? 1 : Size, 1, 1 << 20));
  while (File.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size())) || File.gcount() > 0) {
    if (EVP_DigestUpdate(Context.get(), Chunk.data(), static_cast<size_t>(File.gcount())) != 1) {
      InternalFailure("hashing");
    }
    Result.Size += static_cast<uint64_t>(File.gcount());
  }
  if (File.bad()) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read " + Quoted(Path) + ": read error");
  }
  unsigned int Length = 0;
  if (EVP_DigestFinal_ex(Context.get(), Result.Value.data(), &Length) != 1 || Length != DigestSize) {
    InternalFailure("hashing");
  }
  return Result;
}

} // namespace RecoveryManifest
