// The platform's crypto service, located once when the driver starts and kept for the boot.
#pragma once

#include "platform/services/CryptoService.h"

// Null until LocateCryptoService has found the service; every user treats null as a service
// without members.
extern CRYPTO_SERVICE_PROTOCOL *gCryptoService;

// Called once from the driver's start-up; the look-up's status is returned as it is.
[[nodiscard]] EFI_STATUS LocateCryptoService();
