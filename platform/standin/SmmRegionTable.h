// The SMM communication region table: buffers below the SMM boundary that the platform sets aside
// before DXE, so that a caller of SMM Communication has memory the SMM side accepts, at boot time
// and after the operating system has taken over. The table and every entry's pages live in one
// block: the table's own pages first, then each entry's pages, each entry starting on a page.
#pragma once

#include "platform/pi/SmmCommunication.h"

inline constexpr UINT32 EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_REVISION = 1;

// The pages of the block that holds a table of NumberOfEntries entries of PagesPerEntry pages.
// EFI_INVALID_PARAMETER for no entries, no pages or no Pages; EFI_OUT_OF_RESOURCES when the block
// would not fit the address space.
[[nodiscard]] EFI_STATUS SmmRegionTablePages(UINT32 NumberOfEntries, UINT64 PagesPerEntry, UINTN *Pages);

// Lays the table out in Memory (page-aligned, Size bytes, at least SmmRegionTablePages pages):
// every entry free (EfiConventionalMemory), with its own zeroed pages. EFI_BUFFER_TOO_SMALL when
// Size does not hold the block.
[[nodiscard]] EFI_STATUS LayOutSmmRegionTable(VOID *Memory, UINTN Size, UINT32 NumberOfEntries, UINT64 PagesPerEntry,
                                              EDKII_PI_SMM_COMMUNICATION_REGION_TABLE **Table);

// Allocates the block as runtime-services data, lays the table out in it and installs it as the
// region configuration table. On any failure nothing stays allocated and *Table is not changed.
[[nodiscard]] EFI_STATUS PublishSmmRegionTable(EFI_BOOT_SERVICES *BootServices, UINT32 NumberOfEntries,
                                               UINT64 PagesPerEntry, EDKII_PI_SMM_COMMUNICATION_REGION_TABLE **Table);

// Entry Index of a table, stepping by the table's own descriptor size; null past the last entry.
inline EFI_MEMORY_DESCRIPTOR *SmmRegionTableEntry(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table, UINT32 Index) {
  if (Table == nullptr || Index >= Table->NumberOfEntries) {
    return nullptr;
  }
  auto *First = reinterpret_cast<UINT8 *>(Table + 1);
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(First + static_cast<UINTN>(Index) * Table->DescriptorSize);
}
