// The IPv4 configuration of one simulated network interface, behaving as the IP4 Config2
// protocol does: the policy decides what may be set (the manual address, gateways and DNS servers
// only under the static policy), a change of policy clears the manual settings, DHCP gives the
// interface the lease the test scripted, GetData answers EFI_BUFFER_TOO_SMALL with the size it
// needs, and every SetData is recorded with whether the recovery's backup-suppression variable
// existed at that moment.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/uefi/Ip4Config2.h"
#include "Timeline.h"

namespace sim {

using Ip4Address = std::array<UINT8, 4>;

struct Ip4SetDataRecord {
  EFI_IP4_CONFIG2_DATA_TYPE Type;
  std::vector<UINT8> Data;
  EFI_STATUS Status;
  bool BackupSuppressed; // SuppressNetworkConfigBackup existed when the call came
};

class Ip4Config2Model {
public:
  Ip4Config2Model(Timeline &Log, std::u16string Name);
  Ip4Config2Model(const Ip4Config2Model &) = delete;
  Ip4Config2Model &operator=(const Ip4Config2Model &) = delete;

  EFI_IP4_CONFIG2_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  // The configuration as it stands. Under DHCP the station address is the lease.
  UINT32 Policy() const { return Policy_; }
  Ip4Address StationAddress() const;
  Ip4Address SubnetMask() const;
  const std::vector<EFI_IP4_CONFIG2_MANUAL_ADDRESS> &ManualAddresses() const { return Manual_; }
  const std::vector<Ip4Address> &Gateways() const { return Gateways_; }
  const std::vector<Ip4Address> &DnsServers() const { return Dns_; }

  // Script: the state the interface starts in (set without recording), the DHCP lease, and
  // failures of the next GetData or SetData of a data type.
  void StartStatic(Ip4Address Address, Ip4Address Mask, std::vector<Ip4Address> Gateways, std::vector<Ip4Address> Dns);
  void StartDhcp() {
    Policy_ = Ip4Config2PolicyDhcp;
    Manual_.clear();
    Gateways_.clear();
    Dns_.clear();
  }
  void SetLease(Ip4Address Address, Ip4Address Mask) {
    LeaseAddress_ = Address;
    LeaseMask_ = Mask;
  }
  // The NIC address service obtains its lease through this configuration, as it must on the
  // firmware, where the DHCP client belongs to IPv4: the interface is left under the DHCP policy
  // (a change of policy clears the manual settings) with the lease in place, so that the
  // recovery's own switch to DHCP finds the policy already in effect. Not recorded as a SetData:
  // the record is what the recovery applied.
  void TakeLease(Ip4Address Address, Ip4Address Mask);
  // A real DHCP client takes its time: SetData of the DHCP policy succeeds at once, and the
  // interface information shows 0.0.0.0 (and no route) until the lease arrives. With a delay,
  // the next switch to DHCP hides the lease for that many complete interface-information reads.
  void DelayLease(unsigned Reads) { LeaseDelay_ = Reads; }
  void FailGetData(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_STATUS Status) { GetFailures_[Type] = Status; }
  void FailSetData(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_STATUS Status) { SetFailures_[Type] = Status; }
  // Interface information cut to Size bytes, as a faulty implementation might answer.
  void ShortenInterfaceInfo(UINTN Size) { InterfaceInfoLimit_ = Size; }

  const std::vector<Ip4SetDataRecord> &SetDataCalls() const { return SetCalls_; }
  void ClearRecord() { SetCalls_.clear(); }

  EFI_STATUS SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const VOID *Data);
  EFI_STATUS GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data);

private:
  struct Instance {
    EFI_IP4_CONFIG2_PROTOCOL Protocol;
    Ip4Config2Model *Model;
  };
  friend struct Ip4Config2Calls;
  EFI_STATUS Apply(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const VOID *Data);
  std::vector<UINT8> Encode(EFI_IP4_CONFIG2_DATA_TYPE Type) const;
  bool BackupSuppressed() const;

  Timeline &Log_;
  std::u16string Name_;
  Instance Instance_{};
  // What the firmware's IPv4 driver reports on a fresh variable store.
  UINT32 Policy_ = Ip4Config2PolicyStatic;
  unsigned LeaseDelay_ = 0;
  unsigned LeasePendingReads_ = 0;
  std::vector<EFI_IP4_CONFIG2_MANUAL_ADDRESS> Manual_;
  std::vector<Ip4Address> Gateways_;
  std::vector<Ip4Address> Dns_;
  Ip4Address LeaseAddress_{};
  Ip4Address LeaseMask_{};
  std::map<UINT32, EFI_STATUS> GetFailures_;
  std::map<UINT32, EFI_STATUS> SetFailures_;
  std::vector<Ip4SetDataRecord> SetCalls_;
  UINTN InterfaceInfoLimit_ = ~static_cast<UINTN>(0);
};

std::string Ip4Text(const Ip4Address &Address);

} // namespace sim
