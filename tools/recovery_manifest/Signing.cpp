/*
 * Turns key files into checked OpenSSL keys or bare moduli, then uses them to sign and verify
 * manifests; it also hashes files. Signing needs a complete private key, so its file is decoded,
 * measured against the platform's limits and tested for consistency. Verification needs just the
 * 256 modulus bytes, copied from a blob or read out of a decoded key. Both sides meet in one
 * helper that rebuilds a public key from the modulus, so they judge a signature alike. OpenSSL's
 * error queue is shared state: expected failures clear it, so that a later internal failure does
 * not report a stale reason.
 */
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

// One deleter serves several OpenSSL types: the pointer type selects the overload, and with it the
// matching free function. A further type needs its own overload before OpenSslPointer can hold it.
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
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed. It wipes the vector's current buffer alone, so Bytes must not be copied or grown
  // once it holds a key.
  ~KeyFileBytes() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

// The reason is the oldest entry in OpenSSL's error queue, so call this before anything clears the
// queue. With nothing queued the text stays "no detail".
[[noreturn]] void InternalFailure(const std::string &What) {
  unsigned long Code = ERR_get_error();
  char Reason[256] = "no detail";
  if (Code != 0) {
    ERR_error_string_n(Code, Reason, sizeof(Reason));
  }
  ERR_clear_error();
  throw ToolError(ExitCode::Internal, What + " failed in OpenSSL: " + Reason);
}

// Carries the prompt into the callback and brings back whether a passphrase was wanted, which is
// how DecodeKey tells a locked key from a file that is no key.
struct PassphraseState {
  std::string Prompt;
  bool Asked = false;
};

// An encrypted key is unlocked only by a person at a terminal; a script without one gets a
// clear refusal instead of a hang.
int PassphraseCallback(char *Buffer, int Size, int, void *Argument) {
  auto *State = static_cast<PassphraseState *>(Argument);
  // Set ahead of both refusals, so that a missing terminal is also reported as a key that cannot
  // be unlocked.
  State->Asked = true;
  if (!::isatty(STDIN_FILENO)) {
    return -1;
  }
  // The final 0 asks once, without a second entry to confirm. The callback then returns the
  // passphrase length, or -1 to make the decoding fail.
  if (EVP_read_pw_string(Buffer, Size, State->Prompt.c_str(), 0) != 0) {
    return -1;
  }
  return static_cast<int>(std::strlen(Buffer));
}

struct DecodedKey {
  OwnedKey Key;
  bool HasPrivatePart = false;
};

// What a key file may hold, for the message when it holds none of it.
enum class KeyForms {
  PrivatePem,   // sign: a private key in PEM or DER
  AnyKeyOrBlob, // key, verify: a key in PEM or DER, a 256-byte blob or its hex digits
};

DecodedKey DecodeKey(const std::filesystem::path &Path, std::span<const uint8_t> Bytes, KeyForms Expected) {
  EVP_PKEY *Decoded = nullptr;
  // Format, structure, key type and selection are all left open, so PEM and DER, private and
  // public keys, RSA and other types get through. Narrowing that down is left to the callers.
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
      throw ToolError(ExitCode::UnreadableInput, "cannot unlock the encrypted key " + Quoted(Path) +
                                                     ": wrong passphrase, or no terminal to ask for it");
    }
    throw ToolError(ExitCode::UnreadableInput,
                    "cannot read key " + Quoted(Path) + ": " +
                        (Expected == KeyForms::PrivatePem
                             ? std::string("not a PEM or DER private key")
                             : std::string("not a PEM or DER key, nor a 256-byte key blob or its 512 hex digits")));
  }
  // Result owns the key from here on, so it is freed even if a caller's later check throws.
  DecodedKey Result{OwnedKey(Decoded), false};
  BIGNUM *PrivateExponent = nullptr;
  // Asking for the private exponent is the test for a private key. OpenSSL allocates a copy of it,
  // which is wiped at once because only its presence matters. On a public key the query fails and
  // may queue an error, hence the clear before returning.
  if (EVP_PKEY_get_bn_param(Decoded, OSSL_PKEY_PARAM_RSA_D, &PrivateExponent) == 1) {
    Result.HasPrivatePart = true;
    BN_clear_free(PrivateExponent);
  }
  ERR_clear_error();
  return Result;
}

// The checks that make a key usable by the platform: RSA, 2048 bits, exponent 65537.
void RequirePlatformKey(const std::filesystem::path &Path, EVP_PKEY *Key) {
  // The type is settled first, since a bit count means something else for other keys: a P-256 key
  // would be reported as RSA-256. RSA-PSS keys have a type id of their own and are refused here
  // too.
  if (EVP_PKEY_get_base_id(Key) != EVP_PKEY_RSA) {
    const char *Type = EVP_PKEY_get0_type_name(Key);
    throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) + " is " +
                                               (Type != nullptr ? "an " + std::string(Type) + " key" : "no RSA key") +
                                               ", not a plain RSA key; the platform checks RSA-2048 signatures only");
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
    // BN_bn2dec returns null when it cannot allocate; the message then shows "?", and OPENSSL_free
    // accepts the null.
    std::string Shown = Text != nullptr ? Text : "?";
    OPENSSL_free(Text);
    throw ToolError(ExitCode::UnusableKey,
                    "key " + Quoted(Path) + " has public exponent " + Shown + "; the platform assumes 65537");
  }
}

KeyBlob ModulusOf(EVP_PKEY *Key) {
  BIGNUM *RawModulus = nullptr;
  if (EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &RawModulus) != 1) {
    InternalFailure("reading the modulus");
  }
  OpenSslPointer<BIGNUM> Modulus(RawModulus);
  KeyBlob Blob{};
  // Pads with leading zeros to exactly 256 bytes and fails if the number needs more, so a larger
  // key cannot be cut short unnoticed. The modulus is public, so a private key may be passed in as
  // well.
  if (BN_bn2binpad(Modulus.get(), Blob.data(), static_cast<int>(Blob.size())) != static_cast<int>(Blob.size())) {
    InternalFailure("writing the modulus");
  }
  return Blob;
}

// Whitespace may stand anywhere, so wrapped lines and a final newline are accepted; any other
// character, such as the dashes of a PEM header, ends the attempt. Blob is written only once
// exactly 512 digits are found, so a false return leaves it unchanged.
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
    // The first digit of a pair is the high half: for "00ff", index 1 takes characters 2 and 3 and
    // gives 0xFF. The digits were checked above, so std::stoul does not throw here.
    Blob[Index] = static_cast<uint8_t>(std::stoul(Digits.substr(2 * Index, 2), nullptr, 16));
  }
  return true;
}

// The odd primes below 2^16. An RSA-2048 modulus is the product of two 1024-bit primes, so none
// of them divides it; a random 256 bytes has such a factor nineteen times in twenty.
const std::vector<BN_ULONG> &SmallOddPrimes() {
  // Built on the first call and kept, so later blobs reuse the table.
  static const std::vector<BN_ULONG> Primes = [] {
    constexpr size_t Limit = 1 << 16;
    std::vector<bool> Composite(Limit, false);
    std::vector<BN_ULONG> Found;
    for (size_t Candidate = 3; Candidate < Limit; Candidate += 2) {
      if (Composite[Candidate]) {
        continue;
      }
      Found.push_back(static_cast<BN_ULONG>(Candidate));
      // Smaller multiples already have a smaller prime factor, and the step of twice the prime
      // skips even numbers: 5 marks 25, 35, 45. From 257 on the square, 66049, is past the limit
      // and nothing is marked. The largest square, 65535 x 65535, still fits in 32 bits.
      for (size_t Multiple = Candidate * Candidate; Multiple < Limit; Multiple += 2 * Candidate) {
        Composite[Multiple] = true;
      }
    }
    return Found;
  }();
  return Primes;
}

// Whether 256 bytes, most significant first, can be an RSA-2048 modulus: all 2048 bits used, odd,
// and no small prime factor. A signature, a digest padded out or all zeros almost never is.
bool LooksLikeModulus(std::span<const uint8_t> Bytes) {
  OpenSslPointer<BIGNUM> Number(BN_bin2bn(Bytes.data(), static_cast<int>(Bytes.size()), nullptr));
  if (!Number) {
    InternalFailure("reading a key blob");
  }
  // Exactly 2048 bits means the first byte is at least 0x80; 0x7F would give 2047 at most. These
  // two cheap tests spare most wrong input the thousands of divisions below.
  if (BN_num_bits(Number.get()) != RequiredKeyBits || !BN_is_odd(Number.get())) {
    return false;
  }
  for (BN_ULONG Prime : SmallOddPrimes()) {
    if (BN_mod_word(Number.get(), Prime) == 0) {
      return false;
    }
  }
  return true;
}

// A blob is taken in either byte order, as the driver's second try takes a reversed key.
void RequireModulus(const std::filesystem::path &Path, const KeyBlob &Blob) {
  std::vector<uint8_t> Reversed(Blob.rbegin(), Blob.rend());
  // Passing makes the blob plausible, not proven. It is not turned round here: the caller keeps
  // the order of the file, and CheckManifestSignature tries both orders later.
  if (LooksLikeModulus(Blob) || LooksLikeModulus(Reversed)) {
    return;
  }
  bool AllZero = std::all_of(Blob.begin(), Blob.end(), [](uint8_t Byte) { return Byte == 0; });
  throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) + " holds 256 bytes that are no RSA-2048 modulus" +
                                             (AllZero ? " (all zeros)" : " (perhaps a signature or other data)") +
                                             "; a key blob is what 'recovery-manifest key' writes from the key in PEM");
}

// Null when the bytes make no usable RSA modulus.
OwnedKey PublicKeyFromModulus(std::span<const uint8_t> Modulus) {
  OpenSslPointer<BIGNUM> N(BN_bin2bn(Modulus.data(), static_cast<int>(Modulus.size()), nullptr));
  OpenSslPointer<BIGNUM> E(BN_new());
  OpenSslPointer<OSSL_PARAM_BLD> Builder(OSSL_PARAM_BLD_new());
  // Failing here means OpenSSL could not build the numbers or the list, whatever the modulus, so
  // it is an internal error. N and E must stay alive until the builder has been turned into
  // parameters, as it may refer to them until then.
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
  // A refusal at this point is put down to the modulus and returned as null, which VerifyOnce
  // takes as no match. That matters for the try in the other byte order, where the number may be
  // no usable modulus.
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
  // Only a result of 1 counts: OpenSSL gives 0 or a negative value for a mismatch or an error. No
  // padding is set, so RSA uses its default, PKCS#1 v1.5.
  bool Valid =
      Context && EVP_DigestVerifyInit(Context.get(), nullptr, EVP_sha256(), nullptr, Key.get()) == 1 &&
      EVP_DigestVerify(Context.get(), Signature.data(), Signature.size(), Manifest.data(), Manifest.size()) == 1;
  // A mismatch may leave errors queued although it is an ordinary outcome here; the second try or
  // a later failure must not inherit them.
  ERR_clear_error();
  return Valid;
}

template <typename Bytes> std::vector<uint8_t> Reversed(const Bytes &Source) {
  return std::vector<uint8_t>(Source.rbegin(), Source.rend());
}

} // namespace

// Defined here so that the header gets by with a forward declaration of EVP_PKEY and its users
// need no OpenSSL headers.
void KeyDeleter::operator()(EVP_PKEY *Key) const { EVP_PKEY_free(Key); }

// A private key whose parts do not make one key (a damaged or hand-edited file: p x q is not n,
// d does not invert e) signs, but nothing verifies what it signs.
void RequireConsistentKey(const std::filesystem::path &Path, EVP_PKEY *Key) {
  OpenSslPointer<EVP_PKEY_CTX> Context(EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr));
  if (!Context) {
    InternalFailure("checking the key");
  }
  if (EVP_PKEY_check(Context.get()) != 1) {
    ERR_clear_error();
    throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) +
                                               " is damaged: its private parts do not belong to its modulus, so "
                                               "nothing could verify a signature made with it");
  }
}

OwnedKey LoadSigningKey(const std::filesystem::path &Path) {
  KeyFileBytes File{ReadInputFile(Path, "key", KeyFileLimit)};
  KeyBlob Blob{};
  // Blobs are recognised before decoding, so that someone who passes the public blob is told so
  // instead of reading that the file is no PEM or DER key.
  if (File.Bytes.size() == KeyBlobSize || ParseHexBlob(File.Bytes, Blob)) {
    throw ToolError(ExitCode::UnusableKey,
                    "key " + Quoted(Path) + " is a public-key blob; signing needs the RSA private key in PEM");
  }
  DecodedKey Decoded = DecodeKey(Path, File.Bytes, KeyForms::PrivatePem);
  RequirePlatformKey(Path, Decoded.Key.get());
  // Tested before the consistency check, which needs the private parts; a public key thus gets its
  // own message and is not called damaged.
  if (!Decoded.HasPrivatePart) {
    throw ToolError(ExitCode::UnusableKey, "key " + Quoted(Path) + " is a public key; signing needs the private key");
  }
  RequireConsistentKey(Path, Decoded.Key.get());
  // The move is needed: a member of a local variable is not moved implicitly on return, and
  // OwnedKey cannot be copied.
  return std::move(Decoded.Key);
}

KeyBlob LoadKeyBlob(const std::filesystem::path &Path) {
  KeyFileBytes File{ReadInputFile(Path, "key", KeyFileLimit)};
  KeyBlob Blob{};
  // The length decides first: 256 bytes are taken as a raw blob whatever they hold, while 512
  // digits and a newline make 513 bytes and go on to the hex parser. A blob carries no type or
  // exponent, so it gets the plausibility test in place of RequirePlatformKey.
  if (File.Bytes.size() == KeyBlobSize) {
    std::copy(File.Bytes.begin(), File.Bytes.end(), Blob.begin());
    RequireModulus(Path, Blob);
    return Blob;
  }
  if (ParseHexBlob(File.Bytes, Blob)) {
    RequireModulus(Path, Blob);
    return Blob;
  }
  DecodedKey Decoded = DecodeKey(Path, File.Bytes, KeyForms::AnyKeyOrBlob);
  RequirePlatformKey(Path, Decoded.Key.get());
  return ModulusOf(Decoded.Key.get());
}

std::vector<uint8_t> SignManifest(EVP_PKEY *Key, const std::filesystem::path &KeyPath,
                                  std::span<const uint8_t> Manifest) {
  OpenSslPointer<EVP_MD_CTX> Context(EVP_MD_CTX_new());
  size_t Length = 0;
  // The call with a null buffer only asks how much room the signature may take; the second call
  // signs and sets the real length.
  if (!Context || EVP_DigestSignInit(Context.get(), nullptr, EVP_sha256(), nullptr, Key) != 1 ||
      EVP_DigestSign(Context.get(), nullptr, &Length, Manifest.data(), Manifest.size()) != 1) {
    InternalFailure("signing");
  }
  std::vector<uint8_t> Signature(Length);
  // An RSA signature is as long as the modulus, 2048 / 8 = 256 bytes. A 3072-bit key would give
  // 384 and end here as an internal error, so pass a key that LoadSigningKey has accepted.
  if (EVP_DigestSign(Context.get(), Signature.data(), &Length, Manifest.data(), Manifest.size()) != 1 ||
      Length != SignatureSize) {
    InternalFailure("signing");
  }
  Signature.resize(Length);
  // Checked as the driver checks it, with the modulus alone and the exponent it assumes: a
  // signature written is one the platform's key blob verifies.
  if (!VerifyOnce(ModulusOf(Key), Manifest, Signature)) {
    throw ToolError(ExitCode::UnusableKey, "the signature made with key " + Quoted(KeyPath) +
                                               " does not verify under the key's own public half; the key is "
                                               "damaged. Nothing was written");
  }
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
  // Key and signature are turned round together. A reversed key with a signature in normal order,
  // or the other way about, matches neither try and gives None.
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
  // The lower bound keeps the loop finite: with an empty buffer, reading zero bytes would succeed
  // forever. If the size is unknown the file is read one byte at a time, which is slow but gives
  // the same digest.
  std::vector<char> Chunk(std::clamp<uint64_t>(Error ? 1 : Size, 1, 1 << 20));
  // The last short read fails the stream yet delivers bytes, so gcount is tested too. A file of
  // 2.5 MiB comes as 1, 1 and 0.5 MiB; the next read delivers nothing and ends the loop.
  while (File.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size())) || File.gcount() > 0) {
    if (EVP_DigestUpdate(Context.get(), Chunk.data(), static_cast<size_t>(File.gcount())) != 1) {
      InternalFailure("hashing");
    }
    // Counted from the bytes hashed and not taken from file_size, so size and digest describe the
    // same content even if the file changes meanwhile.
    Result.Size += static_cast<uint64_t>(File.gcount());
  }
  // The loop ends alike at the end of the file and on a read error; without this test a partly
  // read file would get a digest.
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
