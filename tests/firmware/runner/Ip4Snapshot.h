// What an interface's IPv4 configuration holds at one moment: its policy, the station address and
// mask of its interface information, and the first entries of its gateway and DNS-server lists
// (0.0.0.0 for an empty list). The network recovery scenarios take one before the
// recovery and leave it in a volatile variable; the agent the recovery boots takes another and
// compares, which shows whether the driver put back what it changed.
#pragma once

#include "platform/uefi/Ip4Config2.h"

struct Ip4Snapshot {
  UINT32 Policy;
  EFI_IPv4_ADDRESS Station;
  EFI_IPv4_ADDRESS Mask;
  EFI_IPv4_ADDRESS Gateway;
  EFI_IPv4_ADDRESS Dns;
};
static_assert(sizeof(Ip4Snapshot) == 20);

inline constexpr EFI_GUID IP4_SNAPSHOT_VARIABLE_GUID = {
    0x6b0e6a3d, 0x52c4, 0x4f7e, {0x9a, 0x41, 0x0c, 0x3b, 0x5d, 0x7e, 0x21, 0x98}};
inline constexpr const CHAR16 *IP4_SNAPSHOT_VARIABLE_NAME = u"RunnerIp4Before";

// The first interface with an IPv4 configuration; null when there is none.
EFI_IP4_CONFIG2_PROTOCOL *FirstIp4Config();

// The station address and mask of Ip4's interface information, read size first.
[[nodiscard]] EFI_STATUS ReadInterfaceAddress(EFI_IP4_CONFIG2_PROTOCOL *Ip4, EFI_IPv4_ADDRESS *Station,
                                              EFI_IPv4_ADDRESS *Mask);

// Fills Into from Ip4 (policy read whole, interface information read size first).
[[nodiscard]] EFI_STATUS TakeIp4Snapshot(EFI_IP4_CONFIG2_PROTOCOL *Ip4, Ip4Snapshot *Into);

// "policy=dhcp station=10.0.2.15/255.255.255.0 gateway=0.0.0.0 dns=0.0.0.0" into Text.
inline constexpr UINTN IP4_SNAPSHOT_TEXT_MAX = 112;
VOID DescribeIp4Snapshot(const Ip4Snapshot &Snapshot, CHAR16 *Text, UINTN TextSize);
