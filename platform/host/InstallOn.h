// How a stand-in service puts its protocol on the platform: on a handle of its own, through the
// simulator's boot services as a platform driver would, so the protocol database and the
// timeline see it like any other installation.
#pragma once

#include "platform/uefi/SystemTable.h"

namespace sim {

[[nodiscard]] inline EFI_STATUS InstallOn(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Protocol, VOID *Interface) {
  if (BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

} // namespace sim
