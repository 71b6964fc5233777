// Bringing one network interface into a usable IPv4 state before a download and putting its
// previous IPv4 settings back afterwards. The interface is chosen among those with the managed
// network service binding: a wired one that sees a cable first, a wireless connection second, one
// that cannot detect a cable last. The static address or the DHCP choice comes from the download
// service's options.
#pragma once

#include "platform/services/RecoveryDownload.h"
#include "platform/uefi/Ip4Config2.h"

// Network set-up failures, in the download service's status space (it describes them).
inline constexpr EFI_STATUS RECOVERY_NETWORK_ADDRESS_UNPARSABLE = 0xC000000000010093ULL;
inline constexpr EFI_STATUS RECOVERY_NETWORK_GATEWAY_OUTSIDE_SUBNET = 0xC000000000010094ULL;
inline constexpr EFI_STATUS RECOVERY_NETWORK_ADDRESS_HOST_PART_INVALID = 0xC000000000010095ULL;
inline constexpr EFI_STATUS RECOVERY_NETWORK_MASK_INVALID = 0xC000000000010096ULL;
inline constexpr EFI_STATUS RECOVERY_NETWORK_GATEWAY_HOST_PART_INVALID = 0xC000000000010097ULL;
inline constexpr EFI_STATUS RECOVERY_NETWORK_NO_INTERFACE_LIST = 0xC00000000001010EULL;
inline constexpr EFI_STATUS RECOVERY_NETWORK_NO_INTERFACE_QUALIFIES = 0xC00000000001010FULL;

// The download service's options the set-up reads and writes, by what they mean here.
inline constexpr UINTN StaticAddressOption = RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG;  // byte, 1 = static
inline constexpr UINTN AddressOption = RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS;       // text
inline constexpr UINTN MaskOption = RECOVERY_DOWNLOAD_OPTION_STATIC_MASK;             // text
inline constexpr UINTN GatewayOption = RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY;       // text
inline constexpr UINTN AddressListLockOption = RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK; // byte, non-zero = locked
inline constexpr UINTN AddressListOption = RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST;     // text, written

enum RecoveryNetworkDirection : UINT32 { RecoveryNetworkUp, RecoveryNetworkDown };
enum Ip4ConfigAction : UINT32 { Ip4ConfigSave, Ip4ConfigRestore };

// Up: start the network once, settle the wireless policy, choose and configure an interface.
// Down: restore the saved IPv4 settings and let the wireless service connect again; always succeeds.
[[nodiscard]] EFI_STATUS ConfigureRecoveryNetwork(RecoveryNetworkDirection Direction);

// Chooses the interface and configures its address. Interactive lets a wireless connection
// attempt ask the user; WiredOnly leaves wireless out.
[[nodiscard]] EFI_STATUS SelectRecoveryNic(BOOLEAN Interactive, BOOLEAN WiredOnly);

// The first of Handles whose device path has a Wi-Fi node, when the wireless service connects it;
// null otherwise.
EFI_HANDLE TryWirelessConnection(Span<const EFI_HANDLE> Handles, BOOLEAN Interactive);

// Saves the interface's IPv4 settings, then applies the static address of the options or DHCP.
[[nodiscard]] EFI_STATUS ConfigureNicAddress(EFI_HANDLE Handle);

// Save keeps the current IPv4 settings of the configured interface; Restore puts them back and
// forgets them. Neither fails its caller: what could not be saved is not restored.
VOID SaveOrRestoreIp4Config(Ip4ConfigAction Action);

// The address text of the options: four decimal numbers 0-255 separated by '.', optionally
// followed by '/' and a prefix length of at most 32 (accepted and ignored), nothing else.
[[nodiscard]] EFI_STATUS ParseIp4AddressText(const CHAR8 *Text, EFI_IPv4_ADDRESS *Address);

// Option (20, 21 or 22) of Service as an address. An option that is not set reads as 0.0.0.0;
// text that is not an address gives RECOVERY_NETWORK_ADDRESS_UNPARSABLE.
[[nodiscard]] EFI_STATUS ReadAddressOption(RECOVERY_DOWNLOAD_PROTOCOL *Service, UINTN Option,
                                           EFI_IPv4_ADDRESS *Address);

// The static configuration is usable: a contiguous mask that is neither 0.0.0.0 nor
// 255.255.255.255, host parts of address and gateway that are neither all zeros nor all ones, and
// a gateway in the address's subnet, checked in that order with their codes.
[[nodiscard]] EFI_STATUS CheckStaticAddress(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask,
                                            const EFI_IPv4_ADDRESS &Gateway);
