/*
 * Checks a manifest's RSA-2048 SHA-256 signature through the shared crypto service, first with key
 * and signature as given, then with both byte-reversed. Each attempt goes through the same call,
 * and the public function reduces any outcome but success to one bad-signature code. The reversed
 * copies are temporary; the caller's buffers are left unchanged.
 */
#include "ManifestSignature.h"

#include "CryptoServiceLink.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"
#include "recovery/common/RecoveryResultCodes.h"

namespace {

// Only EFI_SUCCESS counts as a valid signature; a warning from the service is a failed check.
EFI_STATUS CallVerifySignature(const UINT8 *Manifest, UINTN ManifestSize, const UINT8 *Signature, UINTN SignatureSize,
                               const UINT8 *PublicKey) {
  // A missing service is an ordinary failure here, so the manifest ends up rejected rather than
  // accepted unchecked.
  if (gCryptoService == nullptr || gCryptoService->VerifySignature == nullptr) {
    TRACE_FAILURE("CallVerifySignature", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  // The service takes the signed data as a list of blocks; the manifest is passed as a single one.
  const VOID *const Blocks[] = {Manifest};
  const UINT64 BlockSizes[] = {ManifestSize};
  return gCryptoService->VerifySignature(Blocks, BlockSizes, ArrayCount(Blocks), PublicKey, AGENT_SIGNING_KEY_SIZE,
                                         Signature, SignatureSize, CRYPTO_ALGORITHM_RSA2048_SHA256);
}

// Bytes 01 02 03 become 03 02 01. The result is null when pool runs out, which the caller must
// test.
PoolPtr<UINT8> ReversedCopy(const UINT8 *Source, UINTN Size) {
  PoolPtr<UINT8> Copy(static_cast<UINT8 *>(AllocatePool(Size)));
  if (Copy) {
    for (UINTN Index = 0; Index < Size; Index++) {
      Copy[Index] = Source[Size - 1 - Index];
    }
  }
  return Copy;
}

// Some signing set-ups write the key and the signature least significant byte first; such a pair
// is accepted only when both are reversed together, never one without the other.
EFI_STATUS VerifyReversedPair(const UINT8 *Manifest, UINTN ManifestSize, const UINT8 *Signature, UINTN SignatureSize,
                              const UINT8 *PublicKey) {
  // Stops an empty signature before a zero-byte copy is requested.
  if (SignatureSize == 0) {
    TRACE_FAILURE("VerifyReversedPair", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> ReversedKey = ReversedCopy(PublicKey, AGENT_SIGNING_KEY_SIZE);
  PoolPtr<UINT8> ReversedSignature = ReversedCopy(Signature, SignatureSize);
  if (!ReversedKey || !ReversedSignature) {
    TRACE_FAILURE("VerifyReversedPair", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  return CallVerifySignature(Manifest, ManifestSize, ReversedSignature.get(), SignatureSize, ReversedKey.get());
}

} // namespace

EFI_STATUS VerifyManifestSignature(const UINT8 *Manifest, UINTN ManifestSize, const UINT8 *Signature,
                                   UINTN SignatureSize, const UINT8 *PublicKey) {
  // PublicKey comes without a length, so it must point to at least AGENT_SIGNING_KEY_SIZE readable
  // bytes.
  if (Manifest == nullptr || Signature == nullptr || PublicKey == nullptr) {
    return RECOVERY_MANIFEST_SIGNATURE_BAD;
  }
  // Compared with EFI_SUCCESS because EFI_ERROR is false for warnings and would let them through.
  if (CallVerifySignature(Manifest, ManifestSize, Signature, SignatureSize, PublicKey) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  // Tried after any failure of the first attempt, not just a mismatch.
  if (VerifyReversedPair(Manifest, ManifestSize, Signature, SignatureSize, PublicKey) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return RECOVERY_MANIFEST_SIGNATURE_BAD;
}
