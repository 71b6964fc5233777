// Stand-ins for the wireless link service and the network start service. Their members take no
// interface pointer, so the one installed instance of each is the one they reach. A test scripts
// the connection's answer and reads back what was asked, and when.
#pragma once

#include <vector>

#include "platform/services/NetworkStart.h"
#include "platform/services/RecoveryNetworkServices.h"
#include "Timeline.h"

namespace sim {

struct WirelessConnectCall {
  bool Interactive;
  bool BufferZeroed; // the 16 bytes handed in were all zero
};

class WirelessLinkService {
public:
  explicit WirelessLinkService(Timeline &Log) : Log_(Log) {}
  ~WirelessLinkService();
  WirelessLinkService(const WirelessLinkService &) = delete;
  WirelessLinkService &operator=(const WirelessLinkService &) = delete;

  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  WIRELESS_LINK_PROTOCOL Protocol{};

  EFI_STATUS ConnectStatus = EFI_SUCCESS;
  std::vector<WirelessConnectCall> ConnectCalls;
  unsigned DropLinkCalls = 0;
  std::vector<bool> EnableLinkCalls; // the flag of each call, in order

  EFI_STATUS Connect(const UINT8 *Buffer, BOOLEAN Interactive);
  void DropLink();
  void EnableLink(BOOLEAN Enable);

private:
  Timeline &Log_;
};

class NetworkStartService {
public:
  explicit NetworkStartService(Timeline &Log) : Log_(Log) {}
  ~NetworkStartService();
  NetworkStartService(const NetworkStartService &) = delete;
  NetworkStartService &operator=(const NetworkStartService &) = delete;

  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  NETWORK_START_PROTOCOL Protocol{};
  unsigned StartCalls = 0;
  void Start();

private:
  Timeline &Log_;
};

} // namespace sim
