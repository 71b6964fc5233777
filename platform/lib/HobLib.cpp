// Walking the HOB list. Each HOB gives its own length; a length too short to hold a header would
// make no progress (or step into the middle of the header), so the walk treats it as the end of
// a damaged list instead of spinning on it.
#include "HobLib.h"

#include "ConfigTable.h"
#include "Guid.h"

namespace {

const EFI_HOB_GENERIC_HEADER *HeaderOf(const VOID *Hob) { return static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob); }

const VOID *NextHob(const VOID *Hob) { return static_cast<const UINT8 *>(Hob) + HeaderOf(Hob)->HobLength; }

bool IsLastHob(const VOID *Hob) {
  const EFI_HOB_GENERIC_HEADER *Header = HeaderOf(Hob);
  return Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER);
}

} // namespace

VOID *GetHobList() {
  VOID *List = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&EFI_HOB_LIST_GUID, &List))) {
    return nullptr;
  }
  return List;
}

VOID *GetNextHob(UINT16 Type, const VOID *Start) {
  for (const VOID *Hob = Start; Hob != nullptr && !IsLastHob(Hob); Hob = NextHob(Hob)) {
    if (HeaderOf(Hob)->HobType == Type) {
      return const_cast<VOID *>(Hob);
    }
  }
  return nullptr;
}

// A GUID HOB too short to hold its name is passed over without reading past its end.
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *Start) {
  for (const VOID *Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Start); Hob != nullptr;
       Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, NextHob(Hob))) {
    const auto *GuidHob = static_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (GuidHob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) && CompareGuid(&GuidHob->Name, Guid)) {
      return const_cast<VOID *>(Hob);
    }
  }
  return nullptr;
}

VOID *GetFirstGuidHob(const EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }

VOID *GetGuidHobData(const VOID *GuidHob) {
  if (GuidHob == nullptr) {
    return nullptr;
  }
  return const_cast<UINT8 *>(static_cast<const UINT8 *>(GuidHob) + sizeof(EFI_HOB_GUID_TYPE));
}

UINTN GetGuidHobDataSize(const VOID *GuidHob) {
  if (GuidHob == nullptr) {
    return 0;
  }
  const UINTN Length = HeaderOf(GuidHob)->HobLength;
  return Length > sizeof(EFI_HOB_GUID_TYPE) ? Length - sizeof(EFI_HOB_GUID_TYPE) : 0;
}
