// RSA-2048 signature verification with SHA-256 (RSASSA-PKCS1-v1_5), the scheme behind the crypto
// service stand-in. Modulus and signature are 256 bytes, most significant byte first; the public
// exponent is always 65537.
#pragma once

#include "platform/uefi/Base.h"
#include "Sha256.h"

inline constexpr UINTN RSA2048_SIZE = 256;

// Message = Signature^65537 mod Modulus. EFI_INVALID_PARAMETER for a null pointer or a modulus
// that is no RSA-2048 modulus (even, or with a zero leading byte); EFI_SECURITY_VIOLATION when
// the signature is not below the modulus, since such a value is no signature under this key.
[[nodiscard]] EFI_STATUS Rsa2048PublicOperation(const UINT8 Modulus[RSA2048_SIZE], const UINT8 Signature[RSA2048_SIZE],
                                                UINT8 Message[RSA2048_SIZE]);

// Success only when Signature opens to exactly 00 01 FF..FF 00 || DigestInfo(SHA-256) || Digest.
// EFI_INVALID_PARAMETER for a null pointer, a modulus of another size or an unusable modulus;
// EFI_SECURITY_VIOLATION for a signature of another size or one that does not match.
[[nodiscard]] EFI_STATUS Rsa2048VerifySha256(const UINT8 *Modulus, UINTN ModulusSize, const UINT8 *Signature,
                                             UINTN SignatureSize, const UINT8 Digest[SHA256_DIGEST_SIZE]);
