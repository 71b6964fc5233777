/*
 * Simulates one network interface by publishing protocols on a single handle: a device path, the
 * optional IPv4 configuration and NIC address protocols, and a managed network service binding.
 * Firmware-style calls arrive at static functions, which find the owning object through a pointer
 * stored beside the protocol table. The answers come from the statuses and values in Setup and
 * Nic, so a test can script failures. Install has to run before the binding is used, because
 * children are installed through the boot services it stores. The destructor withdraws what was
 * published, as the tables live inside the object.
 */
#include "NetworkInterface.h"

#include <cstring>

#include "platform/uefi/DevicePath.h"
#include "BlockDevice.h"

namespace sim {

// One managed network child. It is held through a unique_ptr, so the protocol address given to the
// boot services stays valid while the list of children grows.
struct NetworkInterface::Child {
  struct Instance {
    // Must stay the first member: GetModeData casts the protocol pointer back to Instance.
    EFI_MANAGED_NETWORK_PROTOCOL Protocol;
    NetworkInterface *Interface;
  };
  Instance Mnp{};
  EFI_HANDLE Handle = nullptr;
};

// The 0x02 in the first byte marks a locally administered address, which cannot clash with a
// manufacturer's. The last byte tells interfaces apart: instance 3 gets 02-4B-58-00-00-03.
std::vector<UINT8> SimulatedMacAddress(UINT8 Instance) { return {0x02, 0x4B, 0x58, 0x00, 0x00, Instance}; }

namespace {

// Builds the path from the PCI root down to the network node. Each payload excludes the 4-byte
// node header.
std::vector<UINT8> InterfacePath(UINT8 Instance, bool Wireless, bool Broken, const std::u16string &Name) {
  std::vector<std::vector<UINT8>> Nodes;
  // The hardware ID 0x0A0341D0 in little-endian order, followed by a UID of 0.
  Nodes.push_back(MakePathNode(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0})); // PNP0A03
  // Function comes before device in a PCI node, so instance 2 is device 0x12, function 0.
  Nodes.push_back(MakePathNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, static_cast<UINT8>(0x10 + Instance)}));
  // The address field is 32 bytes wide, of which the first 6 are used and the rest stay zero; the
  // extra byte is the interface type.
  std::vector<UINT8> Mac(sizeof(EFI_MAC_ADDRESS) + 1, 0);
  const std::vector<UINT8> Address = SimulatedMacAddress(Instance);
  std::memcpy(Mac.data(), Address.data(), Address.size());
  Mac.back() = 1; // Ethernet
  Nodes.push_back(MakePathNode(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac));
  if (Wireless) {
    std::vector<UINT8> Ssid(sizeof(WIFI_DEVICE_PATH) - sizeof(EFI_DEVICE_PATH_PROTOCOL), 0);
    // The SSID is a fixed field padded with zeros. A longer name is cut and then has no
    // terminator. Each character keeps just its low byte, so names should be ASCII.
    for (size_t Index = 0; Index < Name.size() && Index < Ssid.size(); Index++) {
      Ssid[Index] = static_cast<UINT8>(Name[Index]);
    }
    Nodes.push_back(MakePathNode(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, Ssid));
  }
  if (Broken) {
    // Goes in raw right after the ACPI node and claims a length of 2, less than the 4 bytes of its
    // own header. Code that walks the path has to notice this before it reaches the nodes behind.
    Nodes.insert(Nodes.begin() + 1, {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, 2, 0});
  }
  return MakeDevicePath(Nodes);
}

} // namespace

struct NetworkInterfaceCalls {
  static NetworkInterface *Of(EFI_SERVICE_BINDING_PROTOCOL *This) {
    // The cast is right only while the protocol table is the first member of BindingInstance; the
    // same holds for NicInstance below.
    return reinterpret_cast<NetworkInterface::BindingInstance *>(This)->Interface;
  }
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->CreateChild(ChildHandle);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->DestroyChild(ChildHandle);
  }
  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                       EFI_SIMPLE_NETWORK_MODE *Mode) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The configuration is cleared even when ModeData goes on to return a scripted error.
    if (Config != nullptr) {
      *Config = {};
    }
    return reinterpret_cast<NetworkInterface::Child::Instance *>(This)->Interface->ModeData(Mode);
  }

  static NetworkInterface *Of(NIC_ADDRESS_PROTOCOL *This) {
    return reinterpret_cast<NetworkInterface::NicInstance *>(This)->Interface;
  }
  static void Put(EFI_IPv4_ADDRESS *Out, const Ip4Address &Value) { std::memcpy(Out->Addr, Value.data(), 4); }
  static EFI_STATUS EFIAPI AcquireAddress(NIC_ADDRESS_PROTOCOL *This, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *Mask,
                                          EFI_IPv4_ADDRESS *Gateway) {
    if (This == nullptr || Address == nullptr || Mask == nullptr || Gateway == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    NetworkInterface *Interface = Of(This);
    NicAddressScript &Nic = Interface->Nic;
    // Counted before the scripted status is looked at, so failed attempts are included.
    Nic.AcquireCalls++;
    Interface->Log_.Record("NicAddress", "AcquireAddress status=" + HexText(Nic.AcquireStatus));
    if (EFI_ERROR(Nic.AcquireStatus)) {
      return Nic.AcquireStatus;
    }
    Put(Address, Nic.Address);
    Put(Mask, Nic.Mask);
    Put(Gateway, Nic.Gateway);
    // A successful call also hands address and mask to the simulated IPv4 configuration, so both
    // protocols tell the same story. On failure neither that nor the caller's buffers change.
    Interface->Ip4.TakeLease(Nic.Address, Nic.Mask);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetAddressPair(NIC_ADDRESS_PROTOCOL *This, BOOLEAN *HasSecond, EFI_IPv4_ADDRESS *First,
                                          EFI_IPv4_ADDRESS *Second) {
    if (This == nullptr || HasSecond == nullptr || First == nullptr || Second == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    NicAddressScript &Nic = Of(This)->Nic;
    Nic.PairCalls++;
    if (EFI_ERROR(Nic.PairStatus)) {
      return Nic.PairStatus;
    }
    *HasSecond = Nic.HasSecond ? TRUE : FALSE;
    Put(First, Nic.First);
    Put(Second, Nic.HasSecond ? Nic.Second : Ip4Address{});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Finish(NIC_ADDRESS_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    NetworkInterface *Interface = Of(This);
    Interface->Nic.FinishCalls++;
    Interface->Log_.Record("NicAddress", "Finish");
    return EFI_SUCCESS;
  }
};

// Ip4 takes its name from Setup, as the parameter has been moved from by then; Setup must
// therefore be declared before Ip4 in the class. The instances store this, so the object must stay
// where it was built.
NetworkInterface::NetworkInterface(Timeline &Log, NetworkInterfaceSetup InterfaceSetup, UINT8 Instance)
    : Setup(std::move(InterfaceSetup)), Ip4(Log, Setup.Name), Log_(Log), Instance_(Instance) {
  Binding_.Protocol.CreateChild = NetworkInterfaceCalls::CreateChild;
  Binding_.Protocol.DestroyChild = NetworkInterfaceCalls::DestroyChild;
  Binding_.Interface = this;
  NicInstance_.Protocol = {NetworkInterfaceCalls::AcquireAddress, NetworkInterfaceCalls::GetAddressPair,
                           NetworkInterfaceCalls::Finish};
  NicInstance_.Interface = this;
}

NetworkInterface::~NetworkInterface() {
  if (BootServices_ == nullptr) {
    return;
  }
  // Children go first, then the binding that made them, and the device path last. Statuses are
  // ignored, since a destructor has nobody to report them to.
  for (auto &Entry : Children_) {
    (void)BootServices_->UninstallProtocolInterface(Entry->Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Entry->Mnp);
  }
  (void)BootServices_->UninstallProtocolInterface(Handle_, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                  &Binding_.Protocol);
  if (Setup.WithIp4Config) {
    (void)BootServices_->UninstallProtocolInterface(Handle_, &EFI_IP4_CONFIG2_PROTOCOL_GUID, Ip4.Protocol());
  }
  if (Setup.WithNicAddress) {
    (void)BootServices_->UninstallProtocolInterface(Handle_, &NIC_ADDRESS_PROTOCOL_GUID, &NicInstance_.Protocol);
  }
  (void)BootServices_->UninstallProtocolInterface(Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path_.data());
}

EFI_STATUS NetworkInterface::Install(EFI_BOOT_SERVICES *BootServices) {
  // BootServices_ doubles as the mark that Install has run. It is set before the first protocol
  // goes in, so a failed Install cannot be repeated, but the destructor still withdraws what it
  // had published.
  if (BootServices == nullptr || BootServices_ != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BootServices_ = BootServices;
  // Kept in a member because the boot services store the pointer and not a copy of the path.
  Path_ = InterfacePath(Instance_, Setup.Wireless, Setup.BrokenDevicePath, Setup.Name);
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, Path_.data());
  if (Status == EFI_SUCCESS && Setup.WithIp4Config) {
    Status = BootServices->InstallProtocolInterface(&Handle_, &EFI_IP4_CONFIG2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    Ip4.Protocol());
  }
  if (Status == EFI_SUCCESS && Setup.WithNicAddress) {
    Status = BootServices->InstallProtocolInterface(&Handle_, &NIC_ADDRESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    &NicInstance_.Protocol);
  }
  // The binding comes last, so a driver that reacts to it finds the other protocols already on the
  // handle.
  if (Status == EFI_SUCCESS) {
    Status = BootServices->InstallProtocolInterface(&Handle_, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                    EFI_NATIVE_INTERFACE, &Binding_.Protocol);
  }
  return Status;
}

EFI_STATUS NetworkInterface::CreateChild(EFI_HANDLE *ChildHandle) {
  if (ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Setup.CreateChildStatus)) {
    return Setup.CreateChildStatus;
  }
  auto Entry = std::make_unique<Child>();
  Entry->Mnp.Protocol.GetModeData = NetworkInterfaceCalls::GetModeData;
  Entry->Mnp.Interface = this;
  // Follows the service binding convention: a null handle asks for a new one, any other gets the
  // protocol added to it. The caller must therefore set *ChildHandle before the call.
  Entry->Handle = *ChildHandle;
  EFI_STATUS Status = BootServices_->InstallProtocolInterface(&Entry->Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                                              EFI_NATIVE_INTERFACE, &Entry->Mnp.Protocol);
  // On failure the child is freed on return, and the caller's handle is left as it was.
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  *ChildHandle = Entry->Handle;
  Children_.push_back(std::move(Entry));
  Created_++;
  return EFI_SUCCESS;
}

EFI_STATUS NetworkInterface::DestroyChild(EFI_HANDLE ChildHandle) {
  for (auto At = Children_.begin(); At != Children_.end(); ++At) {
    if ((*At)->Handle == ChildHandle) {
      EFI_STATUS Status = BootServices_->UninstallProtocolInterface(ChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                                                    &(*At)->Mnp.Protocol);
      // While uninstalling fails, the protocol is still published and its memory must stay, so the
      // child remains in the list and can be destroyed later.
      if (Status == EFI_SUCCESS) {
        Children_.erase(At);
      }
      return Status;
    }
  }
  return EFI_UNSUPPORTED; // not a child of this binding
}

EFI_STATUS NetworkInterface::ModeData(EFI_SIMPLE_NETWORK_MODE *Mode) const {
  // The mode is filled in even when the scripted status is an error, so a test can combine the
  // two.
  if (Mode != nullptr) {
    *Mode = {};
    Mode->State = 2; // initialized
    // Ethernet values: a 6-byte address, a 14-byte header and 1500 bytes of payload.
    Mode->HwAddressSize = 6;
    Mode->MediaHeaderSize = 14;
    Mode->MaxPacketSize = 1500;
    const std::vector<UINT8> Mac = SimulatedMacAddress(Instance_);
    std::memcpy(Mode->CurrentAddress.Addr, Mac.data(), Mac.size());
    std::memcpy(Mode->PermanentAddress.Addr, Mac.data(), Mac.size());
    std::memset(Mode->BroadcastAddress.Addr, 0xFF, 6);
    Mode->IfType = 1;
    Mode->MediaPresentSupported = Setup.MediaDetection ? TRUE : FALSE;
    // Without media detection this is FALSE even if Setup says a medium is present, so it means
    // something only when MediaPresentSupported is TRUE.
    Mode->MediaPresent = Setup.MediaDetection && Setup.MediaPresent ? TRUE : FALSE;
  }
  return Setup.ModeDataStatus;
}

} // namespace sim
