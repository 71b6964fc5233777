// Outside services around the recovery's network interface: the NIC address service on the
// interface's handle (the DHCP lease and the addresses it forwards), the wireless link service,
// the announcements made around a wireless connection attempt, and the variable that tells the
// platform's configuration backup to stay out of the way while the recovery changes IPv4 settings.
#pragma once

#include "platform/uefi/ManagedNetwork.h"

inline constexpr EFI_GUID NIC_ADDRESS_PROTOCOL_GUID = {
    0x897fe5be, 0x81df, 0x4e41, {0xa9, 0xac, 0xe0, 0xb0, 0xb4, 0x20, 0x30, 0x28}};

struct NIC_ADDRESS_PROTOCOL;
// The interface's address, mask and gateway as the service obtains them (by DHCP).
typedef EFI_STATUS(EFIAPI *NIC_ADDRESS_ACQUIRE_ADDRESS)(IN NIC_ADDRESS_PROTOCOL *This, OUT EFI_IPv4_ADDRESS *Address,
                                                        OUT EFI_IPv4_ADDRESS *Mask, OUT EFI_IPv4_ADDRESS *Gateway);
// One or two addresses of the interface; *HasSecond tells whether Second holds one.
typedef EFI_STATUS(EFIAPI *NIC_ADDRESS_GET_ADDRESS_PAIR)(IN NIC_ADDRESS_PROTOCOL *This, OUT BOOLEAN *HasSecond,
                                                         OUT EFI_IPv4_ADDRESS *First, OUT EFI_IPv4_ADDRESS *Second);
typedef EFI_STATUS(EFIAPI *NIC_ADDRESS_FINISH)(IN NIC_ADDRESS_PROTOCOL *This);

struct NIC_ADDRESS_PROTOCOL {
  NIC_ADDRESS_ACQUIRE_ADDRESS AcquireAddress;
  NIC_ADDRESS_GET_ADDRESS_PAIR GetAddressPair;
  NIC_ADDRESS_FINISH Finish;
};
static_assert(offsetof(NIC_ADDRESS_PROTOCOL, GetAddressPair) == 8);
static_assert(offsetof(NIC_ADDRESS_PROTOCOL, Finish) == 16);
EFI_PROTOCOL_GUID_OF(NIC_ADDRESS_PROTOCOL, NIC_ADDRESS_PROTOCOL_GUID);

inline constexpr EFI_GUID WIRELESS_LINK_PROTOCOL_GUID = {
    0x61ac1e6c, 0x4eca, 0x4925, {0x8c, 0xf8, 0x11, 0x30, 0xe7, 0x9c, 0x10, 0x49}};

inline constexpr UINTN WIRELESS_LINK_CONNECT_BUFFER_SIZE = 16;

// The members take no interface pointer. What the service does on DropLink and EnableLink is its
// own; the recovery only calls them at the moments it promises.
typedef EFI_STATUS(EFIAPI *WIRELESS_LINK_CONNECT)(IN UINT8 *Buffer, IN BOOLEAN Interactive); // 16 bytes
typedef VOID(EFIAPI *WIRELESS_LINK_DROP_LINK)();
typedef VOID(EFIAPI *WIRELESS_LINK_ENABLE_LINK)(IN BOOLEAN Enable);

struct WIRELESS_LINK_PROTOCOL {
  WIRELESS_LINK_CONNECT Connect;
  VOID *Reserved; // the service's own; never called here
  WIRELESS_LINK_DROP_LINK DropLink;
  WIRELESS_LINK_ENABLE_LINK EnableLink;
};
static_assert(offsetof(WIRELESS_LINK_PROTOCOL, DropLink) == 16);
static_assert(offsetof(WIRELESS_LINK_PROTOCOL, EnableLink) == 24);
EFI_PROTOCOL_GUID_OF(WIRELESS_LINK_PROTOCOL, WIRELESS_LINK_PROTOCOL_GUID);

// Installed (with no interface) on a new handle and removed again right before and right after a
// wireless connection attempt, so that other components can get out of the way of its dialogs.
inline constexpr EFI_GUID BEFORE_WIRELESS_CONNECT_GUID = {
    0x61f76d61, 0x030f, 0x4716, {0xb5, 0x06, 0x93, 0x4c, 0xeb, 0x88, 0xe2, 0x3f}};
inline constexpr EFI_GUID AFTER_WIRELESS_CONNECT_GUID = {
    0xa4c6ea9a, 0x1a5e, 0x4f4e, {0x9f, 0x40, 0x88, 0xf1, 0x9b, 0x94, 0x62, 0x35}};

// Exists (one byte, 1, volatile) only while the recovery changes an interface's IPv4 settings.
inline constexpr EFI_GUID NETWORK_BACKUP_VARIABLE_GUID = {
    0x6718cecf, 0xd788, 0x11e3, {0xa2, 0x00, 0x78, 0xe7, 0xd1, 0xaf, 0x36, 0xd1}};
inline constexpr const CHAR16 *SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE_NAME = u"SuppressNetworkConfigBackup";
