/*
 * Simulates the IPv4 configuration protocol of one network interface. Calls through the protocol
 * table land in static functions that recover the model from the protocol pointer and pass the
 * request on. Writes go through Apply, which changes the stored settings, and reads go through
 * Encode, which builds the answer from them. The policy ties both together: it decides whether
 * manual settings may be written and whether the station address comes from them or from the
 * lease. A test can queue a failure per data type, which replaces the normal handling of one call.
 */
#include "Ip4Config2Model.h"

#include <cstring>

#include "platform/services/RecoveryNetworkServices.h"
#include "Simulator.h"

namespace sim {

namespace {

const char *TypeName(EFI_IP4_CONFIG2_DATA_TYPE Type) {
  switch (Type) {
  case Ip4Config2DataTypeInterfaceInfo:
    return "InterfaceInfo";
  case Ip4Config2DataTypePolicy:
    return "Policy";
  case Ip4Config2DataTypeManualAddress:
    return "ManualAddress";
  case Ip4Config2DataTypeGateway:
    return "Gateway";
  case Ip4Config2DataTypeDnsServer:
    return "DnsServer";
  default:
    return "Unknown";
  }
}

// Whole addresses only: 8 bytes give two. Size 0 gives an empty list without touching Data, which
// may then be null.
std::vector<Ip4Address> AddressList(UINTN Size, const VOID *Data) {
  std::vector<Ip4Address> List(Size / sizeof(Ip4Address));
  if (!List.empty()) {
    std::memcpy(List.data(), Data, List.size() * sizeof(Ip4Address));
  }
  return List;
}

void AppendAddresses(std::vector<UINT8> &Bytes, const std::vector<Ip4Address> &List) {
  for (const Ip4Address &Address : List) {
    Bytes.insert(Bytes.end(), Address.begin(), Address.end());
  }
}

Ip4Address FromEfi(const EFI_IPv4_ADDRESS &Address) {
  return {Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]};
}

} // namespace

std::string Ip4Text(const Ip4Address &Address) {
  return std::to_string(Address[0]) + "." + std::to_string(Address[1]) + "." + std::to_string(Address[2]) + "." +
         std::to_string(Address[3]);
}

struct Ip4Config2Calls {
  // The cast holds only while Protocol sits at the very start of Instance.
  static Ip4Config2Model *Of(EFI_IP4_CONFIG2_PROTOCOL *This) {
    return reinterpret_cast<Ip4Config2Model::Instance *>(This)->Model;
  }
  static EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                                   const VOID *Data) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->SetData(Type, Size, Data);
  }
  static EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                                   VOID *Data) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->GetData(Type, Size, Data);
  }
  // Fills both the register and the unregister slot. Since no event is ever accepted, a caller has
  // to poll with GetData to see a change.
  static EFI_STATUS EFIAPI Notify(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT) {
    return EFI_UNSUPPORTED;
  }
};

Ip4Config2Model::Ip4Config2Model(Timeline &Log, std::u16string Name) : Log_(Log), Name_(std::move(Name)) {
  Instance_.Protocol = {Ip4Config2Calls::SetData, Ip4Config2Calls::GetData, Ip4Config2Calls::Notify,
                        Ip4Config2Calls::Notify};
  // The instance points back at this object, so the model must stay at the same place in memory
  // while anyone holds the protocol.
  Instance_.Model = this;
}

// Sets the state directly, past SetData, so no call is recorded and no queued failure is used up.
// An all-zero Address means no manual address, yet the gateways and DNS servers are still stored.
void Ip4Config2Model::StartStatic(Ip4Address Address, Ip4Address Mask, std::vector<Ip4Address> Gateways,
                                  std::vector<Ip4Address> Dns) {
  Policy_ = Ip4Config2PolicyStatic;
  Manual_.clear();
  if (Address != Ip4Address{}) {
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
    std::memcpy(Manual.Address.Addr, Address.data(), 4);
    std::memcpy(Manual.SubnetMask.Addr, Mask.data(), 4);
    Manual_.push_back(Manual);
  }
  Gateways_ = std::move(Gateways);
  Dns_ = std::move(Dns);
}

void Ip4Config2Model::TakeLease(Ip4Address Address, Ip4Address Mask) {
  if (Policy_ != Ip4Config2PolicyDhcp) {
    StartDhcp();
  }
  SetLease(Address, Mask);
  // Cleared last, so the lease is visible to the next read whatever count the calls above left
  // behind.
  LeasePendingReads_ = 0; // the service waited for it
}

// Under DHCP the address stays all zero until the pending reads are used up. Under the static
// policy only the first manual entry counts.
Ip4Address Ip4Config2Model::StationAddress() const {
  if (Policy_ == Ip4Config2PolicyDhcp) {
    return LeasePendingReads_ > 0 ? Ip4Address{} : LeaseAddress_;
  }
  return Manual_.empty() ? Ip4Address{} : FromEfi(Manual_.front().Address);
}

Ip4Address Ip4Config2Model::SubnetMask() const {
  if (Policy_ == Ip4Config2PolicyDhcp) {
    return LeasePendingReads_ > 0 ? Ip4Address{} : LeaseMask_;
  }
  return Manual_.empty() ? Ip4Address{} : FromEfi(Manual_.front().SubnetMask);
}

bool Ip4Config2Model::BackupSuppressed() const {
  return Simulator::Current().Variables.Exists(SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE_NAME,
                                               NETWORK_BACKUP_VARIABLE_GUID);
}

EFI_STATUS Ip4Config2Model::SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const VOID *Data) {
  EFI_STATUS Status = EFI_SUCCESS;
  // A queued failure is used once and skips Apply, so the settings stay as they were; the call is
  // still recorded below with the failing status.
  if (auto Failure = SetFailures_.find(Type); Failure != SetFailures_.end()) {
    Status = Failure->second;
    SetFailures_.erase(Failure);
  } else {
    Status = Apply(Type, Size, Data);
  }
  std::vector<UINT8> Bytes;
  // Copied for refused calls too, so a test can see what was sent. A null Data is recorded as no
  // bytes whatever Size says.
  if (Data != nullptr) {
    Bytes.assign(static_cast<const UINT8 *>(Data), static_cast<const UINT8 *>(Data) + Size);
  }
  // The suppress variable is sampled now because it may be set or deleted before a test looks at
  // the record. This makes each SetData depend on a current Simulator.
  SetCalls_.push_back({Type, Bytes, Status, BackupSuppressed()});
  Log_.Record("Ip4Config2", NameText(reinterpret_cast<const CHAR16 *>(Name_.c_str())) + " SetData " + TypeName(Type) +
                                " size=" + std::to_string(Size) + " status=" + HexText(Status));
  return Status;
}

EFI_STATUS Ip4Config2Model::Apply(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const VOID *Data) {
  if (Type >= Ip4Config2DataTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == Ip4Config2DataTypeInterfaceInfo) {
    return EFI_WRITE_PROTECTED;
  }
  // Null with size 0 is let through: it empties a manual, gateway or DNS list, while for the
  // policy it fails the size check that follows.
  if ((Data == nullptr) != (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == Ip4Config2DataTypePolicy) {
    UINT32 Policy = 0;
    if (Size != sizeof(Policy)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    std::memcpy(&Policy, Data, sizeof(Policy));
    if (Policy >= Ip4Config2PolicyMax) {
      return EFI_INVALID_PARAMETER;
    }
    // Setting the policy already in force changes nothing, so it neither drops manual settings nor
    // restarts the wait for a lease.
    if (Policy != Policy_) {
      // A new policy starts from nothing: the manual settings of the old one go.
      Policy_ = Policy;
      LeasePendingReads_ = Policy == Ip4Config2PolicyDhcp ? LeaseDelay_ : 0;
      Manual_.clear();
      Gateways_.clear();
      Dns_.clear();
    }
    return EFI_SUCCESS;
  }
  // Manual settings need the static policy first; a caller that writes an address before switching
  // away from DHCP is refused.
  if (Policy_ != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  if (Type == Ip4Config2DataTypeManualAddress) {
    if (Size % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // Replaces the whole list. A record is an address and a mask, 8 bytes, so 16 bytes store two
    // entries.
    Manual_.assign(Size / sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS), {});
    if (Size != 0) {
      std::memcpy(Manual_.data(), Data, Size);
    }
    return EFI_SUCCESS;
  }
  // Only gateways and DNS servers get this far. 12 bytes make three addresses, 10 are refused.
  if (Size % sizeof(Ip4Address) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  (Type == Ip4Config2DataTypeGateway ? Gateways_ : Dns_) = AddressList(Size, Data);
  return EFI_SUCCESS;
}

// An empty result means that nothing is configured, which GetData reports as not found; the policy
// and the interface record yield bytes even without an address.
std::vector<UINT8> Ip4Config2Model::Encode(EFI_IP4_CONFIG2_DATA_TYPE Type) const {
  std::vector<UINT8> Bytes;
  switch (Type) {
  case Ip4Config2DataTypePolicy:
    Bytes.resize(sizeof(Policy_));
    std::memcpy(Bytes.data(), &Policy_, sizeof(Policy_));
    break;
  case Ip4Config2DataTypeManualAddress:
    Bytes.resize(Manual_.size() * sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS));
    if (!Bytes.empty()) {
      std::memcpy(Bytes.data(), Manual_.data(), Bytes.size());
    }
    break;
  case Ip4Config2DataTypeGateway:
    AppendAddresses(Bytes, Gateways_);
    break;
  case Ip4Config2DataTypeDnsServer:
    AppendAddresses(Bytes, Dns_);
    break;
  case Ip4Config2DataTypeInterfaceInfo: {
    // The route table follows the record in the same buffer, as the protocol hands it out; its
    // pointer is set when the record is copied into the caller's buffer.
    EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
    // Stops at 31 characters, so the last element keeps the zero from the initialiser and the name
    // stays terminated.
    for (size_t Index = 0; Index < Name_.size() && Index + 1 < 32; Index++) {
      Info.Name[Index] = Name_[Index];
    }
    Info.IfType = 1; // Ethernet
    Info.HwAddressSize = 6;
    const Ip4Address Station = StationAddress();
    const Ip4Address Mask = SubnetMask();
    std::memcpy(Info.StationAddress.Addr, Station.data(), 4);
    std::memcpy(Info.SubnetMask.Addr, Mask.data(), 4);
    std::vector<EFI_IP4_ROUTE_TABLE> Routes;
    // Without a station address there is no route. Otherwise one subnet route is derived by
    // masking each octet: 77 under a mask octet of 240 gives 64.
    if (Station != Ip4Address{}) {
      EFI_IP4_ROUTE_TABLE Subnet{};
      for (int Index = 0; Index < 4; Index++) {
        Subnet.SubnetAddress.Addr[Index] = Station[Index] & Mask[Index];
      }
      Subnet.SubnetMask = Info.SubnetMask;
      Routes.push_back(Subnet);
    }
    Info.RouteTableSize = static_cast<UINT32>(Routes.size());
    Bytes.resize(sizeof(Info) + Routes.size() * sizeof(EFI_IP4_ROUTE_TABLE));
    std::memcpy(Bytes.data(), &Info, sizeof(Info));
    if (!Routes.empty()) {
      std::memcpy(Bytes.data() + sizeof(Info), Routes.data(), Routes.size() * sizeof(EFI_IP4_ROUTE_TABLE));
    }
    // Lets a test hand out an answer shorter than the record itself.
    if (Bytes.size() > InterfaceInfoLimit_) {
      Bytes.resize(InterfaceInfoLimit_);
    }
    break;
  }
  default:
    break;
  }
  return Bytes;
}

EFI_STATUS Ip4Config2Model::GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data) {
  if (Size == nullptr || Type >= Ip4Config2DataTypeMaximum || (*Size != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes before the size check, so a call that only asks for the size also uses up a queued
  // failure.
  if (auto Failure = GetFailures_.find(Type); Failure != GetFailures_.end()) {
    EFI_STATUS Status = Failure->second;
    GetFailures_.erase(Failure);
    return Status;
  }
  const std::vector<UINT8> Bytes = Encode(Type);
  if (Bytes.empty()) {
    return EFI_NOT_FOUND; // nothing configured of this kind
  }
  // Returns before the countdown below, so asking for the size does not bring the lease closer.
  if (*Size < Bytes.size()) {
    *Size = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Bytes.size();
  std::memcpy(Data, Bytes.data(), Bytes.size());
  // Counted after encoding: with 2 pending, two complete reads still show a zero address and the
  // third shows the lease. That answer can also be larger by one route, so a buffer sized earlier
  // may be too small.
  if (Type == Ip4Config2DataTypeInterfaceInfo && LeasePendingReads_ > 0) {
    LeasePendingReads_--;
  }
  // A record cut short by the limit has no complete structure to patch. The pointer set here leads
  // into the caller's own buffer and is good only as long as that buffer stays in place.
  if (Type == Ip4Config2DataTypeInterfaceInfo && Bytes.size() >= sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
    auto *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data);
    Info->RouteTable = Info->RouteTableSize == 0
                           ? nullptr
                           : reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(static_cast<UINT8 *>(Data) + sizeof(*Info));
  }
  return EFI_SUCCESS;
}

} // namespace sim
