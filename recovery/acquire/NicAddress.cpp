/*
 * Gives one network interface its IPv4 set-up, either from the download service's static options
 * or through DHCP. ConfigureNicAddress drives the sequence: take the link, save the current
 * settings, obtain an address, apply the policy, finish. The helpers reach their protocols through
 * gRecoveryNicLink rather than arguments, so they rely on TakeNicLink having succeeded first. In
 * the DHCP case the interface's addresses are also passed to the download service as text.
 */
#include "RecoveryNetwork.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Print.h"
#include "platform/lib/ServiceLookup.h"
#include "RecoveryNetworkInternal.h"

// Stays zeroed until TakeNicLink has found the three interfaces; a non-null Nic stands for the
// whole link.
IMAGE_STATE(RecoveryAcquire) constinit RecoveryNicLink gRecoveryNicLink = {};
IMAGE_STATE_REGISTER(RecoveryAcquire);

namespace {

constexpr UINT8 STATIC_ADDRESS_ON = 1;
// "255.255.255.255,255.255.255.255" and its terminator.
constexpr UINTN ADDRESS_LIST_TEXT_SIZE = 32;

// The interfaces are taken from the first handle configured in the boot and kept: all three or
// none, so a later call never meets half a link.
EFI_STATUS TakeNicLink(EFI_HANDLE Handle) {
  if (gRecoveryNicLink.Nic != nullptr) {
    return EFI_SUCCESS;
  }
  // Gathered in a local first, so a failure at the second or third lookup leaves the global link
  // empty and a later call starts over.
  RecoveryNicLink Link = {};
  EFI_STATUS Status =
      gBS->HandleProtocol(Handle, ProtocolGuid<NIC_ADDRESS_PROTOCOL>(), reinterpret_cast<VOID **>(&Link.Nic));
  // A success that hands back no interface counts as not found, since a null Nic in the link would
  // read as not taken.
  if (!EFI_ERROR(Status) && Link.Nic == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("TakeNicAddress", Status);
    return Status;
  }
  Status =
      gBS->HandleProtocol(Handle, ProtocolGuid<EFI_IP4_CONFIG2_PROTOCOL>(), reinterpret_cast<VOID **>(&Link.Ip4Config));
  if (!EFI_ERROR(Status) && Link.Ip4Config == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("TakeIp4Config2", Status);
    return Status;
  }
  Status = LocateService(&Link.Download);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateRecoveryDownload", Status);
    return Status;
  }
  gRecoveryNicLink = Link;
  return EFI_SUCCESS;
}

// The policy goes in first because the protocol accepts a manual address only under the static
// policy. With DHCP the policy is the only thing written and the three addresses are not used.
EFI_STATUS ApplyIp4Policy(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask,
                          const EFI_IPv4_ADDRESS &Gateway, BOOLEAN Static) {
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = gRecoveryNicLink.Ip4Config;
  const UINT32 Policy = Static ? Ip4Config2PolicyStatic : Ip4Config2PolicyDhcp;
  EFI_STATUS Status = Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  if (EFI_ERROR(Status) || !Static) {
    return Status;
  }
  // The manual address may still be settling (duplicate detection answers EFI_NOT_READY), so only
  // the gateway's answer decides.
  const EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Address, Mask};
  (VOID) Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
  return Ip4->SetData(Ip4, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway);
}

// Hands the interface's one or two addresses to the download service as text, unless the
// service's lock option forbids it (or cannot be read).
VOID ForwardAddressList() {
  RECOVERY_DOWNLOAD_PROTOCOL *Download = gRecoveryNicLink.Download;
  // Preset to locked, and a failed read also returns: the list is written only after the service
  // has answered 0.
  UINT8 Lock = 1;
  if (EFI_ERROR(Download->GetOption(Download, AddressListLockOption, &Lock)) || Lock != 0) {
    return;
  }
  BOOLEAN HasSecond = FALSE;
  EFI_IPv4_ADDRESS First = {};
  EFI_IPv4_ADDRESS Second = {};
  NIC_ADDRESS_PROTOCOL *Nic = gRecoveryNicLink.Nic;
  EFI_STATUS Status = Nic->GetAddressPair(Nic, &HasSecond, &First, &Second);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GetAddressPair", Status);
    return;
  }
  CHAR8 Text[ADDRESS_LIST_TEXT_SIZE];
  const UINT8 *A = First.Addr;
  const UINT8 *B = Second.Addr;
  if (HasSecond) {
    AsciiSPrint(Text, sizeof(Text), "%d.%d.%d.%d,%d.%d.%d.%d", A[0], A[1], A[2], A[3], B[0], B[1], B[2], B[3]);
  } else {
    AsciiSPrint(Text, sizeof(Text), "%d.%d.%d.%d", A[0], A[1], A[2], A[3]);
  }
  Status = Download->SetOption(Download, AddressListOption, Text);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ForwardAddressList", Status);
  }
}

EFI_STATUS ReadStaticAddress(EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *Mask, EFI_IPv4_ADDRESS *Gateway) {
  RECOVERY_DOWNLOAD_PROTOCOL *Download = gRecoveryNicLink.Download;
  EFI_STATUS Status = ReadAddressOption(Download, AddressOption, Address);
  if (!EFI_ERROR(Status)) {
    Status = ReadAddressOption(Download, MaskOption, Mask);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReadAddressOption(Download, GatewayOption, Gateway);
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckStaticAddress(*Address, *Mask, *Gateway);
  }
  return Status;
}

} // namespace

EFI_STATUS ConfigureNicAddress(EFI_HANDLE Handle) {
  EFI_STATUS Status = TakeNicLink(Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Must come before ApplyIp4Policy, which overwrites the settings that are to be put back after
  // the download.
  SaveOrRestoreIp4Config(Ip4ConfigSave);

  RECOVERY_DOWNLOAD_PROTOCOL *Download = gRecoveryNicLink.Download;
  UINT8 StaticConfig = 0;
  Status = Download->GetOption(Download, StaticAddressOption, &StaticConfig);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadStaticAddressOption", Status);
    return Status;
  }
  // Only the value 1 selects static; 0 or 2, for example, leads to DHCP.
  const BOOLEAN Static = StaticConfig == STATIC_ADDRESS_ON ? TRUE : FALSE;
  EFI_IPv4_ADDRESS Address = {};
  EFI_IPv4_ADDRESS Mask = {};
  EFI_IPv4_ADDRESS Gateway = {};
  if (Static) {
    Status = ReadStaticAddress(&Address, &Mask, &Gateway);
  } else {
    NIC_ADDRESS_PROTOCOL *Nic = gRecoveryNicLink.Nic;
    Status = Nic->AcquireAddress(Nic, &Address, &Mask, &Gateway);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE(Static ? "StaticAddress" : "AcquireAddress", Status);
    return Status;
  }
  Status = ApplyIp4Policy(Address, Mask, Gateway, Static);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ApplyIp4Policy", Status);
    return Status;
  }
  if (!Static) {
    ForwardAddressList();
  }
  // The policy has been applied by now, so a failing Finish is traced and the caller still gets
  // success.
  Status = gRecoveryNicLink.Nic->Finish(gRecoveryNicLink.Nic);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("NicAddressFinish", Status);
  }
  return EFI_SUCCESS;
}
