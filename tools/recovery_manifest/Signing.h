// Keys, signatures and digests, done by OpenSSL in the forms the platform's crypto service takes:
// the public key as the 256-byte RSA-2048 modulus, most significant byte first, with the exponent
// 65537 implied; the signature as RSA PKCS#1 v1.5 with SHA-256 over the whole manifest, most
// significant byte first; SHA-256 file digests.
#pragma once

#include "ManifestFormat.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace RecoveryManifest {

inline constexpr size_t KeyBlobSize = 256;
inline constexpr size_t SignatureSize = 256;
using KeyBlob = std::array<uint8_t, KeyBlobSize>;

struct KeyDeleter {
  void operator()(EVP_PKEY *Key) const;
};
using OwnedKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// An RSA-2048 private key with exponent 65537 from a PEM file. A key of another type, a public key
// or blob, another size or exponent, or a key whose parts do not fit together is refused
// (UnusableKey): a signature the driver's key blob cannot check would only fail on the machine
// being recovered.
OwnedKey LoadSigningKey(const std::filesystem::path &Path);

// The key blob from a private or public key in PEM, a 256-byte blob, or the blob as 512 hex
// digits (what `key` prints). Only the public half of a private key is kept. A blob that cannot be
// an RSA-2048 modulus in either byte order (all zeros, a signature) is refused (UnusableKey).
KeyBlob LoadKeyBlob(const std::filesystem::path &Path);

// The signature, checked with the key's public half before it is handed out; a key that signs
// what it cannot verify is refused (UnusableKey), naming KeyPath.
std::vector<uint8_t> SignManifest(EVP_PKEY *Key, const std::filesystem::path &KeyPath,
                                  std::span<const uint8_t> Manifest);

enum class SignatureMatch {
  Primary,  // key and signature most significant byte first
  Reversed, // both byte-reversed: the driver's second try accepts this too
  None,
};

// Checks the signature the way the driver does: as given, then with both key and signature
// byte-reversed.
SignatureMatch CheckManifestSignature(const KeyBlob &Key, std::span<const uint8_t> Manifest,
                                      std::span<const uint8_t> Signature);

struct FileDigest {
  Digest Value{};
  uint64_t Size = 0; // bytes hashed
};

// SHA-256 of a file, read in pieces so that large agent images need no whole copy in memory.
FileDigest DigestFile(const std::filesystem::path &Path);

} // namespace RecoveryManifest
