#include "RecoveryNetwork.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "RecoveryNetworkInternal.h"

namespace {

// Marks a policy slot that holds nothing saved.
constexpr UINT32 POLICY_NOT_SAVED = Ip4Config2PolicyMax;
// The station address and mask are read from the saved interface information, which must be long
// enough to hold them.
constexpr UINTN INTERFACE_INFO_ADDRESSES_END = offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize);

struct SavedData {
  VOID *Data;
  UINTN Size;
};

// What the interface's IPv4 configuration held before the recovery changed it, between one up and
// the following down.
struct SavedIp4Config {
  UINT32 Policy;
  SavedData InterfaceInfo;
  SavedData Gateways;
  SavedData DnsServers;
};

IMAGE_STATE(RecoveryAcquire) constinit SavedIp4Config mSaved = {POLICY_NOT_SAVED, {}, {}, {}};
IMAGE_STATE_REGISTER(RecoveryAcquire);

// Reads one variable-size item: its size first, then the data into a new pool buffer.
BOOLEAN ReadItem(EFI_IP4_CONFIG2_PROTOCOL *Ip4, EFI_IP4_CONFIG2_DATA_TYPE Type, SavedData *Item) {
  UINTN Size = 0;
  EFI_STATUS Status = Ip4->GetData(Ip4, Type, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return FALSE;
  }
  VOID *Data = AllocatePool(Size);
  if (Data == nullptr) {
    return FALSE;
  }
  UINTN Read = Size;
  Status = Ip4->GetData(Ip4, Type, &Read, Data);
  if (EFI_ERROR(Status) || Read > Size) {
    FreePool(Data);
    return FALSE;
  }
  *Item = {Data, Read};
  return TRUE;
}

VOID ForgetItem(SavedData *Item) {
  FreeAndClear(Item->Data);
  Item->Size = 0;
}

VOID Save(EFI_IP4_CONFIG2_PROTOCOL *Ip4) {
  // A second save before the restore would overwrite the interface's own settings with the
  // recovery's; the first one is what the interface must get back.
  if (mSaved.InterfaceInfo.Data != nullptr) {
    return;
  }
  UINT32 Policy = POLICY_NOT_SAVED;
  UINTN Size = sizeof(Policy);
  EFI_STATUS Status = Ip4->GetData(Ip4, Ip4Config2DataTypePolicy, &Size, &Policy);
  if (EFI_ERROR(Status) || Size != sizeof(Policy)) {
    TRACE_FAILURE("SaveIp4Policy", EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE);
    return;
  }
  mSaved.Policy = Policy;
  if (!ReadItem(Ip4, Ip4Config2DataTypeInterfaceInfo, &mSaved.InterfaceInfo)) {
    TRACE_FAILURE("SaveIp4InterfaceInfo", EFI_NOT_FOUND);
    return;
  }
  if (mSaved.InterfaceInfo.Size < INTERFACE_INFO_ADDRESSES_END) {
    TRACE_FAILURE("SaveIp4InterfaceInfo", EFI_BAD_BUFFER_SIZE);
    ForgetItem(&mSaved.InterfaceInfo);
    return;
  }
  (VOID) ReadItem(Ip4, Ip4Config2DataTypeGateway, &mSaved.Gateways);
  (VOID) ReadItem(Ip4, Ip4Config2DataTypeDnsServer, &mSaved.DnsServers);
}

VOID SetSaved(EFI_IP4_CONFIG2_PROTOCOL *Ip4, EFI_IP4_CONFIG2_DATA_TYPE Type, const SavedData &Item) {
  if (Item.Data != nullptr && Item.Size != 0) {
    (VOID) Ip4->SetData(Ip4, Type, Item.Size, Item.Data);
  }
}

VOID Restore(EFI_IP4_CONFIG2_PROTOCOL *Ip4) {
  if (mSaved.InterfaceInfo.Data == nullptr) {
    return;
  }
  const auto *Info = static_cast<const UINT8 *>(mSaved.InterfaceInfo.Data);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {};
  CopyMem(&Manual.Address, Info + offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress), sizeof(Manual.Address));
  CopyMem(&Manual.SubnetMask, Info + offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, SubnetMask), sizeof(Manual.SubnetMask));
  const BOOLEAN Static = mSaved.Policy == Ip4Config2PolicyStatic ? TRUE : FALSE;
  const BOOLEAN NoAddress = ReadUnaligned32(&Manual.Address) == 0 ? TRUE : FALSE;

  // A static policy without an address is re-entered through DHCP, which clears whatever the
  // recovery set, and gets no address of its own.
  if (Static && NoAddress) {
    const UINT32 Dhcp = Ip4Config2PolicyDhcp;
    (VOID) Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp);
  }
  (VOID) Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(mSaved.Policy), &mSaved.Policy);
  if (Static && !NoAddress) {
    (VOID) Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
    SetSaved(Ip4, Ip4Config2DataTypeGateway, mSaved.Gateways);
    SetSaved(Ip4, Ip4Config2DataTypeDnsServer, mSaved.DnsServers);
  }
}

} // namespace

VOID SaveOrRestoreIp4Config(Ip4ConfigAction Action) {
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = gRecoveryNicLink.Ip4Config;
  if (Ip4 == nullptr) {
    return;
  }
  if (Action == Ip4ConfigSave) {
    Save(Ip4);
    return;
  }
  Restore(Ip4);
  ForgetItem(&mSaved.InterfaceInfo);
  ForgetItem(&mSaved.Gateways);
  ForgetItem(&mSaved.DnsServers);
  mSaved.Policy = POLICY_NOT_SAVED;
}
