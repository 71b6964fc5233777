// GUIDs compare as their 16 bytes. A null GUID matches nothing, so a missing name never selects
// a table, protocol or HOB.
#include "Guid.h"

#include "Memory.h"

BOOLEAN CompareGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  if (First == nullptr || Second == nullptr) {
    return FALSE;
  }
  return CompareMem(First, Second, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

VOID CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source) {
  if (Destination != nullptr && Source != nullptr) {
    CopyMem(Destination, Source, sizeof(EFI_GUID));
  }
}
