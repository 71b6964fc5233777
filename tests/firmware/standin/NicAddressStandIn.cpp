#include "NicAddressStandIn.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/uefi/Ip4Config2.h"

namespace {

inline constexpr UINT32 POLL_MS = 50;

struct ServiceState {
  EFI_HANDLE Nic;
  EFI_IP4_CONFIG2_PROTOCOL *Ip4;
  UINT32 TimeoutMs;
  NIC_ADDRESS_LEASE_REPORT Report;
  NicAddressStandInCalls Calls;
};
constinit ServiceState mState = {};

BOOLEAN IsZero(const EFI_IPv4_ADDRESS &Address) {
  return (Address.Addr[0] | Address.Addr[1] | Address.Addr[2] | Address.Addr[3]) == 0 ? TRUE : FALSE;
}

// What the interface information says now: the station address and mask, and the gateway of the
// default route when the route table lists one.
struct Station {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS Mask;
  EFI_IPv4_ADDRESS RouteGateway;
};

EFI_STATUS ReadStation(Station *Into) {
  *Into = {};
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = mState.Ip4;
  UINTN Size = 0;
  EFI_STATUS Status = Ip4->GetData(Ip4, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
    return EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL ? Status : EFI_BAD_BUFFER_SIZE;
  }
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocateZeroPool(Size)));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  Status = Ip4->GetData(Ip4, Ip4Config2DataTypeInterfaceInfo, &Read, Buffer.get());
  if (EFI_ERROR(Status) || Read < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) || Read > Size) {
    return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;
  }
  const auto *Info = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer.get());
  Into->Address = Info->StationAddress;
  Into->Mask = Info->SubnetMask;
  // The route table follows the record in the same buffer; only entries that lie inside it count.
  const UINTN Room = (Read - sizeof(*Info)) / sizeof(EFI_IP4_ROUTE_TABLE);
  const auto *Routes = reinterpret_cast<const EFI_IP4_ROUTE_TABLE *>(Buffer.get() + sizeof(*Info));
  for (UINTN Index = 0; Index < Info->RouteTableSize && Index < Room; Index++) {
    if (IsZero(Routes[Index].SubnetAddress) && IsZero(Routes[Index].SubnetMask)) {
      Into->RouteGateway = Routes[Index].GatewayAddress;
      break;
    }
  }
  return EFI_SUCCESS;
}

// The first gateway of the interface's gateway list, else the default route's.
EFI_IPv4_ADDRESS GatewayOf(const Station &Now) {
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = mState.Ip4;
  UINTN Size = 0;
  if (Ip4->GetData(Ip4, Ip4Config2DataTypeGateway, &Size, nullptr) == EFI_BUFFER_TOO_SMALL &&
      Size >= sizeof(EFI_IPv4_ADDRESS)) {
    PoolPtr<EFI_IPv4_ADDRESS> List(static_cast<EFI_IPv4_ADDRESS *>(AllocateZeroPool(Size)));
    if (List && !EFI_ERROR(Ip4->GetData(Ip4, Ip4Config2DataTypeGateway, &Size, List.get())) &&
        Size >= sizeof(EFI_IPv4_ADDRESS) && !IsZero(List[0])) {
      return List[0];
    }
  }
  return Now.RouteGateway;
}

EFI_STATUS EFIAPI AcquireAddress(NIC_ADDRESS_PROTOCOL *, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *Mask,
                                 EFI_IPv4_ADDRESS *Gateway) {
  if (Address == nullptr || Mask == nullptr || Gateway == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mState.Calls.Acquired++;
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = mState.Ip4;
  const EFI_IP4_CONFIG2_POLICY Dhcp = Ip4Config2PolicyDhcp;
  // The client starts in the background; the lease is what the wait below looks for.
  EFI_STATUS Status = Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp);
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    TRACE_FAILURE("NicAddressDhcpPolicy", Status);
    return Status;
  }
  for (UINT32 Waited = 0; Waited <= mState.TimeoutMs; Waited += POLL_MS) {
    Station Now;
    if (!EFI_ERROR(ReadStation(&Now)) && !IsZero(Now.Address)) {
      *Address = Now.Address;
      *Mask = Now.Mask;
      *Gateway = GatewayOf(Now);
      if (mState.Report != nullptr) {
        mState.Report(*Address, *Mask, *Gateway, Waited);
      }
      return EFI_SUCCESS;
    }
    (VOID) gBS->Stall(POLL_MS * 1000);
  }
  TRACE_FAILURE("NicAddressLease", EFI_TIMEOUT);
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI GetAddressPair(NIC_ADDRESS_PROTOCOL *, BOOLEAN *HasSecond, EFI_IPv4_ADDRESS *First,
                                 EFI_IPv4_ADDRESS *Second) {
  if (HasSecond == nullptr || First == nullptr || Second == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mState.Calls.Pairs++;
  Station Now;
  EFI_STATUS Status = ReadStation(&Now);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *HasSecond = FALSE;
  *First = Now.Address;
  *Second = {};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Finish(NIC_ADDRESS_PROTOCOL *) {
  mState.Calls.Finished++;
  return EFI_SUCCESS;
}

constinit NIC_ADDRESS_PROTOCOL mService = {AcquireAddress, GetAddressPair, Finish};

} // namespace

EFI_STATUS InstallNicAddressStandIn(EFI_HANDLE Nic, UINT32 TimeoutMs, NIC_ADDRESS_LEASE_REPORT Report) {
  if (Nic == nullptr || TimeoutMs == 0 || mState.Nic != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Nic, &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Status = gBS->InstallProtocolInterface(&Nic, &NIC_ADDRESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mService);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mState = {Nic, static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface), TimeoutMs, Report, {}};
  return EFI_SUCCESS;
}

EFI_STATUS UninstallNicAddressStandIn() {
  if (mState.Nic == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS Status = gBS->UninstallProtocolInterface(mState.Nic, &NIC_ADDRESS_PROTOCOL_GUID, &mService);
  if (!EFI_ERROR(Status)) {
    mState = {};
  }
  return Status;
}

const NicAddressStandInCalls &NicAddressStandInCallCounts() { return mState.Calls; }
