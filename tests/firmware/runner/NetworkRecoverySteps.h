// The steps the network recovery scenarios add to a recovery run (NetworkRecoveryScenario.cpp):
// the runner connects OVMF's own network stack, installs the NIC address service on the real NIC
// and the HTTP download stand-in over the firmware's HTTP, gives the download service the address
// options the driver reads, records the interface's IPv4 state for the agent, and starts the
// driver from a firmware volume that also holds the network support image.
#pragma once

#include "Scenario.h"

enum class NetworkAddressing : UINT32 { Dhcp, Static };

VOID CheckNetworkValuesRead(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckNetworkSettingsInstalled(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckNetworkStackConnected(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckNicAddressServiceInstalled(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
// Argument: a NetworkAddressing, which decides the address options.
VOID CheckNetworkDownloadServiceInstalled(const RunnerContext &Context, const VOID *Addressing, CheckOutcome *Outcome);
// Argument: a NetworkAddressing. Under Static the interface is first put under DHCP with a lease,
// so that what the driver must restore differs from what it applies.
VOID CheckIp4StateRecorded(const RunnerContext &Context, const VOID *Addressing, CheckOutcome *Outcome);
VOID CheckIp4ChangesWatched(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckRecoveryStartsFromFirmwareVolume(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);

inline constexpr NetworkAddressing DhcpAddressing = NetworkAddressing::Dhcp;
inline constexpr NetworkAddressing StaticAddressing = NetworkAddressing::Static;
