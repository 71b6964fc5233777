// The platform's crypto service, an outside component. The recovery driver uses its second and
// third members only; the first is the service's own business.
//
// Byte order: the public key is the 256-byte RSA-2048 modulus, most significant byte first (the
// public exponent is 65537), and the signature is the 256-byte RSA signature block, most
// significant byte first - the forms OpenSSL writes. Algorithm 2 selects RSA PKCS#1 v1.5 with
// SHA-256 for VerifySignature and SHA-256 for HashData.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID CRYPTO_SERVICE_PROTOCOL_GUID = {
    0xebe5f44e, 0xbe74, 0x4a52, {0x96, 0xbe, 0xa0, 0xb9, 0xdf, 0x0a, 0xd0, 0x50}};

inline constexpr UINTN CRYPTO_ALGORITHM_RSA2048_SHA256 = 2;
inline constexpr UINTN CRYPTO_SHA256_DIGEST_SIZE = 32;
inline constexpr UINTN CRYPTO_RSA2048_KEY_SIZE = 256;

// Success when Signature is valid for the concatenation of the Count data blocks under PublicKey.
typedef EFI_STATUS(EFIAPI *CRYPTO_VERIFY_SIGNATURE)(IN const VOID *const *Data, IN const UINT64 *DataSizes,
                                                    IN UINTN Count, IN const UINT8 *PublicKey, IN UINTN KeySize,
                                                    IN const UINT8 *Signature, IN UINTN SignatureSize,
                                                    IN UINTN Algorithm);
// DigestSize holds the buffer size in and the digest size out.
typedef EFI_STATUS(EFIAPI *CRYPTO_HASH_DATA)(IN UINTN Algorithm, IN const VOID *Data, IN UINTN DataSize,
                                             OUT UINT8 *Digest, IN OUT UINTN *DigestSize);

struct CRYPTO_SERVICE_PROTOCOL {
  VOID *Reserved;
  CRYPTO_VERIFY_SIGNATURE VerifySignature; // may be null
  CRYPTO_HASH_DATA HashData;
};
static_assert(offsetof(CRYPTO_SERVICE_PROTOCOL, VerifySignature) == 8);
static_assert(offsetof(CRYPTO_SERVICE_PROTOCOL, HashData) == 16);
EFI_PROTOCOL_GUID_OF(CRYPTO_SERVICE_PROTOCOL, CRYPTO_SERVICE_PROTOCOL_GUID);
