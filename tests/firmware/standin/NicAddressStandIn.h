// A NIC address service over the firmware's own IPv4 configuration of one interface, installed on
// that interface's handle. AcquireAddress puts the interface under DHCP and waits, within a bound,
// for the lease; it hands out the lease's address and mask (and no gateway: the firmware's IPv4
// configuration shows none for a lease).
// GetAddressPair reports the station address the interface has now (one address, no second).
// Finish only counts: the service has nothing of its own to settle.
#pragma once

#include "platform/services/RecoveryNetworkServices.h"

// Called once a lease has arrived, with how long it took; the runner prints it.
typedef VOID (*NIC_ADDRESS_LEASE_REPORT)(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask,
                                         const EFI_IPv4_ADDRESS &Gateway, UINT32 Milliseconds);

struct NicAddressStandInCalls {
  UINT32 Acquired;
  UINT32 Pairs;
  UINT32 Finished;
};

// Nic must carry EFI_IP4_CONFIG2_PROTOCOL. TimeoutMs bounds the wait for a lease.
[[nodiscard]] EFI_STATUS InstallNicAddressStandIn(EFI_HANDLE Nic, UINT32 TimeoutMs, NIC_ADDRESS_LEASE_REPORT Report);
[[nodiscard]] EFI_STATUS UninstallNicAddressStandIn();
const NicAddressStandInCalls &NicAddressStandInCallCounts();
