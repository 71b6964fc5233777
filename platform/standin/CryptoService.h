// The crypto service stand-in: CRYPTO_SERVICE_PROTOCOL backed by our own RSA-2048 and SHA-256, so
// manifests signed with an ordinary RSA key verify in the simulator and in the firmware test
// image alike.
#pragma once

#include "platform/services/CryptoService.h"
#include "platform/uefi/SystemTable.h"

// Which members the installed service offers. Real platforms ship services without
// VerifySignature; the driver must cope with that, and tests need such a service to show it does.
enum class CryptoServiceMembers : UINT8 {
  All,
  WithoutVerifySignature,
};

// Installs the service on *Handle, or on a new handle when *Handle is null. The interface is a
// static table, so nothing needs freeing when the service goes away.
[[nodiscard]] EFI_STATUS InstallCryptoService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle,
                                              CryptoServiceMembers Members = CryptoServiceMembers::All);
