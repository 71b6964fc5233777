// How a driver finds the services it calls. The interface type names the protocol (its GUID is
// stated beside the type with EFI_PROTOCOL_GUID_OF), and a service installed without an interface
// counts as missing: there is nothing to call through.
#pragma once

#include "platform/uefi/Base.h"

// The locate status when Protocol is not there; EFI_NOT_FOUND for one installed without an
// interface. *Interface is null on failure.
[[nodiscard]] EFI_STATUS LocateServiceInterface(const EFI_GUID *Protocol, VOID **Interface);

// The protocol can be located (a marker's null interface counts: markers are only looked for).
BOOLEAN ProtocolPresent(const EFI_GUID *Protocol);

template <typename T> constexpr const EFI_GUID *ProtocolGuid() { return ProtocolGuidOf<T>::Value; }

template <typename T> [[nodiscard]] EFI_STATUS LocateService(T **Service) {
  return LocateServiceInterface(ProtocolGuid<T>(), reinterpret_cast<VOID **>(Service));
}

// For callers to whom a missing service is simply no service: null then.
template <typename T> T *LocateService() {
  T *Service = nullptr;
  return EFI_ERROR(LocateService(&Service)) ? nullptr : Service;
}

// For services kept for the boot once found: Kept is looked up until it is found, then reused.
template <typename T> [[nodiscard]] EFI_STATUS LocateServiceOnce(T *&Kept, T **Service) {
  if (Kept == nullptr) {
    EFI_STATUS Status = LocateService(&Kept);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  *Service = Kept;
  return EFI_SUCCESS;
}
