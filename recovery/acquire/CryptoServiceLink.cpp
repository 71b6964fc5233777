#include "CryptoServiceLink.h"

#include "platform/lib/Globals.h"

IMAGE_STATE(RecoveryAcquire) constinit CRYPTO_SERVICE_PROTOCOL *gCryptoService = nullptr;
IMAGE_STATE_REGISTER(RecoveryAcquire);

EFI_STATUS LocateCryptoService() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&CRYPTO_SERVICE_PROTOCOL_GUID, nullptr, &Interface);
  gCryptoService = EFI_ERROR(Status) ? nullptr : static_cast<CRYPTO_SERVICE_PROTOCOL *>(Interface);
  return Status;
}
