// Lookup in the system table's list of vendor tables.
#include "ConfigTable.h"

#include "Globals.h"
#include "Guid.h"

// The result is cleared before the search, so a miss leaves null and not a stale pointer. The
// first entry with a matching GUID wins, and its table pointer is handed out without a copy.
EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  if (Guid == nullptr || Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  if (gST == nullptr || gST->ConfigurationTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (CompareGuid(&Entry.VendorGuid, Guid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
