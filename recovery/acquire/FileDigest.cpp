#include "FileDigest.h"

#include "CryptoServiceLink.h"
#include "ManifestRecord.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"

static_assert(CRYPTO_SHA256_DIGEST_SIZE == MANIFEST_DIGEST_SIZE);

EFI_STATUS VerifyFileDigest(const VOID *Data, UINTN DataSize, const UINT8 *ExpectedDigest) {
  if (Data == nullptr || DataSize == 0 || ExpectedDigest == nullptr) {
    TRACE_FAILURE("VerifyFileDigest", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (gCryptoService == nullptr || gCryptoService->HashData == nullptr) {
    TRACE_FAILURE("VerifyFileDigest", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  UINT8 Digest[MANIFEST_DIGEST_SIZE];
  ZeroMem(Digest, sizeof(Digest));
  UINTN DigestSize = sizeof(Digest);
  EFI_STATUS Status = gCryptoService->HashData(CRYPTO_ALGORITHM_RSA2048_SHA256, Data, DataSize, Digest, &DigestSize);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("VerifyFileDigest", Status);
    return Status;
  }
  // A digest of another size was not made by the algorithm the manifest's digests come from; the
  // zeroed bytes it left behind must not pass for a match.
  if (DigestSize != sizeof(Digest) || CompareMem(Digest, ExpectedDigest, sizeof(Digest)) != 0) {
    TRACE_FAILURE("VerifyFileDigest", EFI_SECURITY_VIOLATION);
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}
