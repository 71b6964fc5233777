/*
 * Holds the shared pointer through which VerifyFileDigest reaches the hashing service, filled by
 * LocateCryptoService.
 */
#include "CryptoServiceLink.h"

#include "platform/lib/Globals.h"
#include "platform/lib/ServiceLookup.h"

IMAGE_STATE(RecoveryAcquire) constinit CRYPTO_SERVICE_PROTOCOL *gCryptoService = nullptr;
IMAGE_STATE_REGISTER(RecoveryAcquire);

EFI_STATUS LocateCryptoService() { return LocateService(&gCryptoService); }
