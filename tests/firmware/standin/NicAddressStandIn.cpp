/*
 * Serves a NIC address protocol from the firmware's IPv4 configuration of a single interface, with
 * one module-wide record behind all three service functions. Installing looks up the configuration
 * protocol, publishes the service on the same handle and then fills the record. Acquiring switches
 * the policy to DHCP and polls the interface information until an address shows; the pair query
 * reads that same information once. The call counters sit in the record too, so each successful
 * install or uninstall clears them.
 */
#include "NicAddressStandIn.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/uefi/Ip4Config2.h"
#include "tests/firmware/runner/Ip4Snapshot.h"

namespace {

inline constexpr UINT32 POLL_MS = 50;

// Nic doubles as the installed flag: it is null exactly while no service is in place.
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

// The station address and mask the interface information shows now.
struct Station {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS Mask;
};

EFI_STATUS ReadStation(Station *Into) {
  *Into = {};
  return ReadInterfaceAddress(mState.Ip4, &Into->Address, &Into->Mask);
}

EFI_STATUS EFIAPI AcquireAddress(NIC_ADDRESS_PROTOCOL *, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *Mask,
                                 EFI_IPv4_ADDRESS *Gateway) {
  if (Address == nullptr || Mask == nullptr || Gateway == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counted after the argument check, so a rejected call leaves no trace in the counters.
  mState.Calls.Acquired++;
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = mState.Ip4;
  const EFI_IP4_CONFIG2_POLICY Dhcp = Ip4Config2PolicyDhcp;
  // The client starts in the background; the lease is what the wait below looks for.
  EFI_STATUS Status = Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp);
  // EFI_NOT_READY means the change is still going on in the background, so the wait goes ahead;
  // any other error ends the call.
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    TRACE_FAILURE("NicAddressDhcpPolicy", Status);
    return Status;
  }
  // The bound is inclusive and Waited adds up only the stalls: with TimeoutMs 120 the address is
  // read at 0, 50 and 100, and the step to 150 ends the loop.
  for (UINT32 Waited = 0; Waited <= mState.TimeoutMs; Waited += POLL_MS) {
    Station Now;
    if (!EFI_ERROR(ReadStation(&Now)) && !IsZero(Now.Address)) {
      // OVMF's IPv4 configuration shows no gateway of a lease, neither in its gateway list nor in
      // the interface's route table; the recovery applies only the DHCP policy, so none is given.
      *Address = Now.Address;
      *Mask = Now.Mask;
      *Gateway = {};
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
  // The outputs are written only after a good read, so on failure the caller's values stay as they
  // were.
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
  // Nic is not null here, so the protocol joins that existing handle; a null one would make the
  // firmware create a new handle.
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
  // A failed uninstall keeps the record, since the service is still published and its functions go
  // on using it.
  if (!EFI_ERROR(Status)) {
    mState = {};
  }
  return Status;
}

const NicAddressStandInCalls &NicAddressStandInCallCounts() { return mState.Calls; }
