// The steps the network recovery scenarios add to a recovery run (NetworkRecoveryScenario.cpp):
// the runner connects OVMF's own network stack, installs the NIC address service on the real NIC
// and the HTTP download stand-in over the firmware's HTTP, gives the download service the address
// options the driver reads, records the interface's IPv4 state for the agent, and starts the
// driver from a firmware volume that also holds the network support image.
#pragma once

#include "Scenario.h"

// What the driver applies, from the download service's options.
enum class NetworkAddressing : UINT32 { Dhcp, Static };
// What the platform had configured on the interface before the recovery: OVMF's state on a fresh
// variable store (static, no address), a DHCP lease, or a static address with gateway and DNS.
enum class Ip4Original : UINT32 { FirmwareDefault, DhcpLease, StaticAddress };

// The settings service every recovery scenario installs (RecoveryRunScenarios.cpp): the agent's
// source as given, its key from the volume's \recovery-key.bin, the OS image's settings the agent
// is handed, and the configuration flags' low half as given.
struct RecoveryAgentSource {
  const CHAR16 *Url;
  const CHAR16 *UserName;
  const CHAR16 *Password;
};
VOID InstallRecoverySettings(const RunnerContext &Context, const RecoveryAgentSource &Agent, UINT64 ConfigFlagsLow,
                             CheckOutcome *Outcome);

VOID CheckNetworkValuesRead(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckNetworkSettingsInstalled(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckNetworkStackConnected(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckNicAddressServiceInstalled(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
// Argument: a NetworkAddressing, which decides the address options.
VOID CheckNetworkDownloadServiceInstalled(const RunnerContext &Context, const VOID *Addressing, CheckOutcome *Outcome);
// Argument: an Ip4Original, which the runner configures before it records the state.
VOID CheckIp4StateRecorded(const RunnerContext &Context, const VOID *Original, CheckOutcome *Outcome);
VOID CheckIp4ChangesWatched(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);
VOID CheckRecoveryStartsFromFirmwareVolume(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome);

inline constexpr NetworkAddressing DhcpAddressing = NetworkAddressing::Dhcp;
inline constexpr NetworkAddressing StaticAddressing = NetworkAddressing::Static;
inline constexpr Ip4Original FirmwareDefaultOriginal = Ip4Original::FirmwareDefault;
inline constexpr Ip4Original DhcpLeaseOriginal = Ip4Original::DhcpLease;
inline constexpr Ip4Original StaticAddressOriginal = Ip4Original::StaticAddress;
