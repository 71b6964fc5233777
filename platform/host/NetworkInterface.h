// A simulated network interface: one handle with a device path (PCI, MAC address, and a Wi-Fi node
// for a wireless one), the managed-network service binding whose children answer GetModeData with
// the interface's cable state, the interface's IPv4 configuration, and the NIC address service
// that obtains and reports its addresses. Each part can be left out or made to fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services/RecoveryNetworkServices.h"
#include "Ip4Config2Model.h"
#include "Timeline.h"

namespace sim {

struct NetworkInterfaceSetup {
  std::u16string Name = u"eth0";
  bool Wireless = false;
  bool MediaDetection = true; // MediaPresentSupported
  bool MediaPresent = false;
  // The firmware's managed network answers EFI_NOT_STARTED for a child nobody has configured,
  // and still fills the mode; that is what a freshly created child sees.
  EFI_STATUS ModeDataStatus = EFI_NOT_STARTED;
  EFI_STATUS CreateChildStatus = EFI_SUCCESS;
  bool WithIp4Config = true;
  bool WithNicAddress = true;
  bool BrokenDevicePath = false; // a node of length 2 before the end, as a faulty driver might install
};

// What the NIC address service hands out, and what it was asked.
struct NicAddressScript {
  EFI_STATUS AcquireStatus = EFI_SUCCESS;
  Ip4Address Address{};
  Ip4Address Mask{};
  Ip4Address Gateway{};
  EFI_STATUS PairStatus = EFI_SUCCESS;
  bool HasSecond = false;
  Ip4Address First{};
  Ip4Address Second{};
  unsigned AcquireCalls = 0;
  unsigned PairCalls = 0;
  unsigned FinishCalls = 0;
};

class NetworkInterface {
public:
  NetworkInterface(Timeline &Log, NetworkInterfaceSetup Setup, UINT8 Instance);
  ~NetworkInterface();
  NetworkInterface(const NetworkInterface &) = delete;
  NetworkInterface &operator=(const NetworkInterface &) = delete;

  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  EFI_HANDLE Handle() const { return Handle_; }
  const std::vector<UINT8> &DevicePath() const { return Path_; }

  NetworkInterfaceSetup Setup;
  Ip4Config2Model Ip4;
  NicAddressScript Nic;

  unsigned ChildrenCreated() const { return Created_; }
  size_t LiveChildren() const { return Children_.size(); }

private:
  friend struct NetworkInterfaceCalls;
  struct Child;
  struct BindingInstance {
    EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL Protocol;
    NetworkInterface *Interface;
  };
  struct NicInstance {
    NIC_ADDRESS_PROTOCOL Protocol;
    NetworkInterface *Interface;
  };
  EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle);
  EFI_STATUS ModeData(EFI_SIMPLE_NETWORK_MODE *Mode) const;

  Timeline &Log_;
  UINT8 Instance_;
  EFI_BOOT_SERVICES *BootServices_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> Path_;
  BindingInstance Binding_{};
  NicInstance NicInstance_{};
  std::vector<std::unique_ptr<Child>> Children_;
  unsigned Created_ = 0;
};

// The MAC address the simulated interface Instance carries: 02:4B:58:00:00:<Instance>.
std::vector<UINT8> SimulatedMacAddress(UINT8 Instance);

} // namespace sim
