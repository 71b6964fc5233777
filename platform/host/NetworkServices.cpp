/*
 * Puts C-style protocol tables in front of two C++ objects that log what they are asked. A
 * caller's call enters a free function, which follows a file-level pointer to the live object;
 * that object counts or stores the call, then writes it to the shared timeline. Install sets the
 * pointer and the destructor clears it, so calls made outside that span reach no object.
 */
#include "NetworkServices.h"

#include "InstallOn.h"

namespace sim {

namespace {

WirelessLinkService *gWireless = nullptr;
NetworkStartService *gNetworkStart = nullptr;

// With no live service the caller gets EFI_NOT_READY; the void members below have no status to
// give and do nothing.
EFI_STATUS EFIAPI WirelessConnect(UINT8 *Buffer, BOOLEAN Interactive) {
  return gWireless == nullptr ? EFI_NOT_READY : gWireless->Connect(Buffer, Interactive);
}
VOID EFIAPI WirelessDropLink() {
  if (gWireless != nullptr) {
    gWireless->DropLink();
  }
}
VOID EFIAPI WirelessEnableLink(BOOLEAN Enable) {
  if (gWireless != nullptr) {
    gWireless->EnableLink(Enable);
  }
}
VOID EFIAPI StartNetwork() {
  if (gNetworkStart != nullptr) {
    gNetworkStart->Start();
  }
}

} // namespace

WirelessLinkService::~WirelessLinkService() {
  // Only its own registration is cleared, so destroying an older instance leaves a later installed
  // one reachable.
  if (gWireless == this) {
    gWireless = nullptr;
  }
}

EFI_STATUS WirelessLinkService::Install(EFI_BOOT_SERVICES *BootServices) {
  Protocol = {WirelessConnect, nullptr, WirelessDropLink, WirelessEnableLink};
  // Set before the protocol is published, so code that reacts to the installation can already call
  // through it.
  gWireless = this;
  return InstallOn(BootServices, WIRELESS_LINK_PROTOCOL_GUID, &Protocol);
}

EFI_STATUS WirelessLinkService::Connect(const UINT8 *Buffer, BOOLEAN Interactive) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Zeroed = true;
  for (UINTN Index = 0; Index < WIRELESS_LINK_CONNECT_BUFFER_SIZE; Index++) {
    Zeroed = Zeroed && Buffer[Index] == 0;
  }
  // A null buffer was turned away above and leaves no entry here or in the timeline, while a
  // scripted failure is recorded like a success.
  ConnectCalls.push_back({Interactive != FALSE, Zeroed});
  Log_.Record("WirelessLink",
              std::string("Connect interactive=") + (Interactive ? "1" : "0") + " status=" + HexText(ConnectStatus));
  return ConnectStatus;
}

void WirelessLinkService::DropLink() {
  DropLinkCalls++;
  Log_.Record("WirelessLink", "DropLink");
}

void WirelessLinkService::EnableLink(BOOLEAN Enable) {
  EnableLinkCalls.push_back(Enable != FALSE);
  Log_.Record("WirelessLink", std::string("EnableLink ") + (Enable ? "1" : "0"));
}

NetworkStartService::~NetworkStartService() {
  if (gNetworkStart == this) {
    gNetworkStart = nullptr;
  }
}

EFI_STATUS NetworkStartService::Install(EFI_BOOT_SERVICES *BootServices) {
  Protocol.StartNetwork = StartNetwork;
  gNetworkStart = this;
  return InstallOn(BootServices, NETWORK_START_PROTOCOL_GUID, &Protocol);
}

void NetworkStartService::Start() {
  StartCalls++;
  Log_.Record("NetworkStart", "StartNetwork");
}

} // namespace sim
