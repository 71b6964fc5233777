/*
 * Picks the network interface for a recovery download and has it configured. SelectRecoveryNic
 * lists the handles with the managed network service binding and asks them in turn about their
 * cable through ProbeMedia until one reports a cable. Without such an interface it tries
 * TryWirelessConnection, unless WiredOnly forbids it, and last takes the first interface that
 * cannot detect a cable. The choice then goes to ConfigureNicAddress, whose status is returned.
 */
#include "RecoveryNetwork.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "RecoveryNetworkInternal.h"

namespace {

// What an interface said about its cable; Answered is false when it could not be asked.
struct MediaState {
  BOOLEAN Answered;
  BOOLEAN DetectionSupported;
  BOOLEAN Present;
};

// Asks the interface through a managed-network child made for the question and destroyed again.
// A child that is not configured still reports its mode (EFI_NOT_STARTED), which is an answer.
MediaState ProbeMedia(EFI_HANDLE Handle) {
  // Zeroed, so each early return below reports Answered as false.
  MediaState State = {};
  EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, ProtocolGuid<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL>(),
                                    reinterpret_cast<VOID **>(&Binding))) ||
      Binding == nullptr) {
    return State;
  }
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Child))) {
    return State;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  if (!EFI_ERROR(
          gBS->HandleProtocol(Child, ProtocolGuid<EFI_MANAGED_NETWORK_PROTOCOL>(), reinterpret_cast<VOID **>(&Mnp))) &&
      Mnp != nullptr) {
    EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
    if (Status == EFI_SUCCESS || Status == EFI_NOT_STARTED) {
      State = {TRUE, Mode.MediaPresentSupported, Mode.MediaPresent};
    }
  }
  // Reached whether or not the child answered, so a failed query does not skip the clean-up. A
  // failure here is only traced and leaves the answer in State as it is.
  EFI_STATUS Destroyed = Binding->DestroyChild(Binding, Child);
  if (EFI_ERROR(Destroyed)) {
    TRACE_FAILURE("DestroyManagedNetworkChild", Destroyed);
  }
  return State;
}

BOOLEAN HasWifiNode(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handle);
  // The walk below ends without a match only at an end node, so a malformed path has to be turned
  // away first.
  if (Node == nullptr || !IsDevicePathValid(Node, 0)) {
    return FALSE;
  }
  for (; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_WIFI_DP) {
      return TRUE;
    }
  }
  return FALSE;
}

// A null protocol put on a new handle and taken off again: the notification is the message.
VOID Announce(const EFI_GUID &Guid) {
  // A null handle makes the firmware create a new one; removing its only protocol afterwards frees
  // it again.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AnnounceWirelessConnect", Status);
    return;
  }
  (VOID) gBS->UninstallProtocolInterface(Handle, &Guid, nullptr);
}

} // namespace

EFI_HANDLE TryWirelessConnection(Span<const EFI_HANDLE> Handles, BOOLEAN Interactive) {
  EFI_HANDLE Candidate = nullptr;
  // Only the first Wi-Fi handle counts; a second one is not tried when connecting fails.
  for (EFI_HANDLE Handle : Handles) {
    if (HasWifiNode(Handle)) {
      Candidate = Handle;
      break;
    }
  }
  if (Candidate == nullptr) {
    return nullptr;
  }
  WIRELESS_LINK_PROTOCOL *Wireless = LocateService<WIRELESS_LINK_PROTOCOL>();
  if (Wireless == nullptr) {
    return nullptr;
  }
  Announce(BEFORE_WIRELESS_CONNECT_GUID);
  UINT8 Request[WIRELESS_LINK_CONNECT_BUFFER_SIZE] = {};
  EFI_STATUS Status = Wireless->Connect(Request, Interactive);
  // Sent before the status is looked at, so the closing message follows a failed attempt too.
  Announce(AFTER_WIRELESS_CONNECT_GUID);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WirelessConnect", Status);
    return nullptr;
  }
  return Candidate;
}

EFI_STATUS SelectRecoveryNic(BOOLEAN Interactive, BOOLEAN WiredOnly) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, ProtocolGuid<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL>(),
                                              nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status) || Count == 0) {
    TRACE_FAILURE("ListNetworkInterfaces", Status);
    return RECOVERY_NETWORK_NO_INTERFACE_LIST;
  }
  const Span<const EFI_HANDLE> Interfaces(Handles.get(), Count);

  EFI_HANDLE Chosen = nullptr;
  EFI_HANDLE Fallback = nullptr;
  for (EFI_HANDLE Handle : Interfaces) {
    const MediaState Media = ProbeMedia(Handle);
    if (!Media.Answered) {
      // An interface that gave no answer cannot become the fallback either.
      continue;
    }
    if (!Media.DetectionSupported) {
      // Keeps the first one found. With A and B unable to detect and C seeing a cable, Fallback
      // stays A and Chosen becomes C; if C has no cable and no wireless connection comes up, A is
      // used.
      Fallback = Fallback != nullptr ? Fallback : Handle;
    } else if (Media.Present) {
      Chosen = Handle;
      break;
    }
  }
  if (Chosen == nullptr && !WiredOnly) {
    Chosen = TryWirelessConnection(Interfaces, Interactive);
  }
  if (Chosen == nullptr) {
    Chosen = Fallback;
  }
  if (Chosen == nullptr) {
    TRACE_FAILURE("ChooseNetworkInterface", RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES);
    return RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES;
  }
  // Lives until the function returns, so its variable covers the whole of ConfigureNicAddress and
  // is removed on the failure path too.
  NetworkBackupSuppression Suppression;
  Status = ConfigureNicAddress(Chosen);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConfigureNicAddress", Status);
  }
  return Status;
}
