// SHA-256, for the crypto service stand-in: fed in pieces so a digest over several blocks never
// needs them copied into one buffer, and in one call for a single block.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINTN SHA256_DIGEST_SIZE = 32;
inline constexpr UINTN SHA256_BLOCK_SIZE = 64;

struct Sha256Context {
  UINT32 State[8];
  UINT64 Length; // bytes taken in so far; the padding carries it as a bit count
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN Fill; // bytes of Block waiting for the rest of their block
};

VOID Sha256Init(Sha256Context *Context);
// Data may be null only when Size is 0.
VOID Sha256Update(Sha256Context *Context, const VOID *Data, UINTN Size);
// Writes the digest and leaves the context to be initialised again before further use.
VOID Sha256Final(Sha256Context *Context, UINT8 Digest[SHA256_DIGEST_SIZE]);
VOID Sha256HashAll(const VOID *Data, UINTN Size, UINT8 Digest[SHA256_DIGEST_SIZE]);
