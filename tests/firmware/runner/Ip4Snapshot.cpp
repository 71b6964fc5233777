/*
 * Reads an interface's IPv4 settings through IP4 Config2 into a flat, fixed-size record and turns
 * that record into one line of text. A caller takes the protocol from FirstIp4Config and passes it
 * to TakeIp4Snapshot, which gathers policy, addresses and list heads in turn and stops at the
 * first error. Data of variable length is read in two calls, one for the size and one for the
 * contents, into a buffer freed on return.
 */
#include "Ip4Snapshot.h"

#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"

EFI_IP4_CONFIG2_PROTOCOL *FirstIp4Config() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  // A failed lookup and an empty one both end in null, so callers have one case to test.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr, &Count, Handles.out())) ||
      Count == 0) {
    return nullptr;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handles[0], &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
}

namespace {

// The first address of a list, read size first; an empty list (EFI_NOT_FOUND) leaves 0.0.0.0.
EFI_STATUS FirstOfList(EFI_IP4_CONFIG2_PROTOCOL *Ip4, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_IPv4_ADDRESS *First) {
  *First = {};
  UINTN Size = 0;
  EFI_STATUS Status = Ip4->GetData(Ip4, Type, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  // The size query is expected to fail with EFI_BUFFER_TOO_SMALL. Other errors are passed on,
  // while a success or a size below one address becomes EFI_BAD_BUFFER_SIZE.
  if (Status != EFI_BUFFER_TOO_SMALL || Size < sizeof(EFI_IPv4_ADDRESS)) {
    return EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL ? Status : EFI_BAD_BUFFER_SIZE;
  }
  PoolPtr<EFI_IPv4_ADDRESS> List(static_cast<EFI_IPv4_ADDRESS *>(AllocateZeroPool(Size)));
  if (!List) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Ip4->GetData(Ip4, Type, &Size, List.get());
  if (!EFI_ERROR(Status)) {
    *First = List[0];
  }
  return Status;
}

} // namespace

// Station and Mask are written only on success.
EFI_STATUS ReadInterfaceAddress(EFI_IP4_CONFIG2_PROTOCOL *Ip4, EFI_IPv4_ADDRESS *Station, EFI_IPv4_ADDRESS *Mask) {
  UINTN Size = 0;
  EFI_STATUS Status = Ip4->GetData(Ip4, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
    return EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL ? Status : EFI_BAD_BUFFER_SIZE;
  }
  // Allocated at the announced size, which can exceed the structure because a route table follows
  // it.
  PoolPtr<EFI_IP4_CONFIG2_INTERFACE_INFO> Info(static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(AllocateZeroPool(Size)));
  if (!Info) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Ip4->GetData(Ip4, Ip4Config2DataTypeInterfaceInfo, &Size, Info.get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Station = Info->StationAddress;
  *Mask = Info->SubnetMask;
  return EFI_SUCCESS;
}

// Into is cleared first and filled step by step, so after an error it may be partly set and should
// not be used.
EFI_STATUS TakeIp4Snapshot(EFI_IP4_CONFIG2_PROTOCOL *Ip4, Ip4Snapshot *Into) {
  *Into = {};
  UINT32 Policy = Ip4Config2PolicyMax;
  UINTN Size = sizeof(Policy);
  EFI_STATUS Status = Ip4->GetData(Ip4, Ip4Config2DataTypePolicy, &Size, &Policy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReadInterfaceAddress(Ip4, &Into->Station, &Into->Mask);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Into->Policy = Policy;
  Status = FirstOfList(Ip4, Ip4Config2DataTypeGateway, &Into->Gateway);
  if (!EFI_ERROR(Status)) {
    Status = FirstOfList(Ip4, Ip4Config2DataTypeDnsServer, &Into->Dns);
  }
  return Status;
}

// The longest text, with policy "unknown" and four 15-character addresses, is 98 characters, which
// fits IP4_SNAPSHOT_TEXT_MAX with its terminator.
VOID DescribeIp4Snapshot(const Ip4Snapshot &Snapshot, CHAR16 *Text, UINTN TextSize) {
  const UINT8 *A = Snapshot.Station.Addr;
  const UINT8 *M = Snapshot.Mask.Addr;
  const CHAR16 *Policy = Snapshot.Policy == Ip4Config2PolicyStatic ? u"static"
                         : Snapshot.Policy == Ip4Config2PolicyDhcp ? u"dhcp"
                                                                   : u"unknown";
  const UINT8 *G = Snapshot.Gateway.Addr;
  const UINT8 *D = Snapshot.Dns.Addr;
  (VOID) UnicodeSPrint(Text, TextSize, u"policy=%s station=%u.%u.%u.%u/%u.%u.%u.%u gateway=%u.%u.%u.%u dns=%u.%u.%u.%u",
                       Policy, A[0], A[1], A[2], A[3], M[0], M[1], M[2], M[3], G[0], G[1], G[2], G[3], D[0], D[1], D[2],
                       D[3]);
}
