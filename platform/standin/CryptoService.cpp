// CRYPTO_SERVICE_PROTOCOL over Rsa2048 and Sha256. Everything that comes in is checked before any
// byte of it is read: the callers are other firmware components, and the data they pass is a
// manifest fetched from outside.
#include "CryptoService.h"

#include "Rsa2048.h"
#include "Sha256.h"

namespace {

// Every block must be readable before hashing starts, so a bad block cannot leave half a digest.
bool BlocksReadable(const VOID *const *Data, const UINT64 *DataSizes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Data[Index] == nullptr && DataSizes[Index] != 0) {
      return false;
    }
  }
  return true;
}

EFI_STATUS EFIAPI VerifySignature(IN const VOID *const *Data, IN const UINT64 *DataSizes, IN UINTN Count,
                                  IN const UINT8 *PublicKey, IN UINTN KeySize, IN const UINT8 *Signature,
                                  IN UINTN SignatureSize, IN UINTN Algorithm) {
  // A check over no data at all is a caller's mistake, never a signature to accept.
  if (Data == nullptr || DataSizes == nullptr || Count == 0 || PublicKey == nullptr || Signature == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Algorithm != CRYPTO_ALGORITHM_RSA2048_SHA256) {
    return EFI_UNSUPPORTED;
  }
  if (!BlocksReadable(Data, DataSizes, Count)) {
    return EFI_INVALID_PARAMETER;
  }
  Sha256Context Context;
  Sha256Init(&Context);
  for (UINTN Index = 0; Index < Count; Index++) {
    Sha256Update(&Context, Data[Index], static_cast<UINTN>(DataSizes[Index]));
  }
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256Final(&Context, Digest);
  return Rsa2048VerifySha256(PublicKey, KeySize, Signature, SignatureSize, Digest);
}

EFI_STATUS EFIAPI HashData(IN UINTN Algorithm, IN const VOID *Data, IN UINTN DataSize, OUT UINT8 *Digest,
                           IN OUT UINTN *DigestSize) {
  if (DigestSize == nullptr || (Data == nullptr && DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Algorithm != CRYPTO_ALGORITHM_RSA2048_SHA256) {
    return EFI_UNSUPPORTED;
  }
  // The size comes back either way, so a caller can ask for it with a zero-sized buffer.
  const UINTN Available = *DigestSize;
  *DigestSize = SHA256_DIGEST_SIZE;
  if (Available < SHA256_DIGEST_SIZE) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Digest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Sha256HashAll(Data, DataSize, Digest);
  return EFI_SUCCESS;
}

constinit CRYPTO_SERVICE_PROTOCOL FullService = {nullptr, VerifySignature, HashData};
constinit CRYPTO_SERVICE_PROTOCOL HashOnlyService = {nullptr, nullptr, HashData};

static_assert(CRYPTO_SHA256_DIGEST_SIZE == SHA256_DIGEST_SIZE);
static_assert(CRYPTO_RSA2048_KEY_SIZE == RSA2048_SIZE);

} // namespace

EFI_STATUS InstallCryptoService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle, CryptoServiceMembers Members) {
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CRYPTO_SERVICE_PROTOCOL *Service = Members == CryptoServiceMembers::All ? &FullService : &HashOnlyService;
  return BootServices->InstallProtocolInterface(Handle, &CRYPTO_SERVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Service);
}
