// The IPv4 configuration protocol of a network interface: its policy (static or DHCP), the manual
// address, the gateway and DNS-server lists, and the read-only interface information.
#pragma once

#include "ManagedNetwork.h"

// Reads and changes one interface's IPv4 settings through a single pair of calls, SetData and
// GetData, whose data type argument selects the structure that the untyped buffer holds. The
// compiler cannot check that pairing, so the caller must match type, structure and size itself.
// Policy comes first: under DHCP the manual address, gateways and DNS servers cannot be set, so a
// static setup switches the policy before writing them.
inline constexpr EFI_GUID EFI_IP4_CONFIG2_PROTOCOL_GUID = {
    0x5b446ed1, 0xe30b, 0x4faa, {0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80}};

// The values are positional, 0 to 4, and are passed to the firmware, so the order must stay;
// Ip4Config2DataTypeMaximum (5) is only a bound.
enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
};

// Stored as a 32-bit value in the policy data.
enum EFI_IP4_CONFIG2_POLICY : UINT32 { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp, Ip4Config2PolicyMax };
static_assert(sizeof(EFI_IP4_CONFIG2_POLICY) == 4);

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  // Says how many leading bytes of the 32-byte HwAddress count, such as 6 for Ethernet.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  // The pointer needs 8-byte alignment, so four padding bytes follow RouteTableSize: 112 + 4 =
  // 116, rounded up to 120.
  EFI_IP4_ROUTE_TABLE *RouteTable;
};
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, SubnetMask) == 108);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize) == 112);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

struct EFI_IP4_CONFIG2_PROTOCOL;
// EFI_NOT_READY means the change was accepted but is still in progress, as can happen with a
// manual address; a registered event tells when it is done.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN UINTN DataSize,
                                                     IN const VOID *Data);
// EFI_BUFFER_TOO_SMALL with the size needed in *DataSize when the buffer cannot hold the data.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN OUT UINTN *DataSize,
                                                     OUT VOID *Data OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                            IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  // Both notify members share one function type, so swapping them would still compile and pass the
  // size check.
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY UnregisterDataNotify;
};
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32);
EFI_PROTOCOL_GUID_OF(EFI_IP4_CONFIG2_PROTOCOL, EFI_IP4_CONFIG2_PROTOCOL_GUID);
