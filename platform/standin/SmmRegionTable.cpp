// Building the SMM communication region table. The whole table goes into one allocation so that a
// failure anywhere leaves nothing behind and the caller never holds a half-built table.
#include "SmmRegionTable.h"

#include "../lib/Memory.h"

namespace {

constexpr UINTN MAX_PAGES = ~static_cast<UINTN>(0) >> EFI_PAGE_SHIFT;

UINTN TableBytes(UINT32 NumberOfEntries) {
  return sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) +
         static_cast<UINTN>(NumberOfEntries) * sizeof(EFI_MEMORY_DESCRIPTOR);
}

} // namespace

EFI_STATUS SmmRegionTablePages(UINT32 NumberOfEntries, UINT64 PagesPerEntry, UINTN *Pages) {
  if (NumberOfEntries == 0 || PagesPerEntry == 0 || Pages == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN TablePages = EfiSizeToPages(TableBytes(NumberOfEntries));
  // The byte size of the block must be representable too, not only its page count.
  if (PagesPerEntry > (MAX_PAGES - TablePages) / NumberOfEntries) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Pages = TablePages + static_cast<UINTN>(NumberOfEntries) * PagesPerEntry;
  return EFI_SUCCESS;
}

EFI_STATUS LayOutSmmRegionTable(VOID *Memory, UINTN Size, UINT32 NumberOfEntries, UINT64 PagesPerEntry,
                                EDKII_PI_SMM_COMMUNICATION_REGION_TABLE **Table) {
  if (Memory == nullptr || Table == nullptr || (reinterpret_cast<UINTN>(Memory) & (EFI_PAGE_SIZE - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Pages = 0;
  EFI_STATUS Status = SmmRegionTablePages(NumberOfEntries, PagesPerEntry, &Pages);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size < EfiPagesToSize(Pages)) {
    return EFI_BUFFER_TOO_SMALL;
  }

  // Entries start free and clean: a caller only zeroes what it claims, and the SMM side must never
  // see bytes left over from whatever used the memory before.
  ZeroMem(Memory, EfiPagesToSize(Pages));
  auto *Header = static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(Memory);
  Header->Version = EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_REVISION;
  Header->NumberOfEntries = NumberOfEntries;
  Header->DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  Header->Reserved = 0;

  const UINTN EntryBytes = EfiPagesToSize(static_cast<UINTN>(PagesPerEntry));
  UINTN Next = reinterpret_cast<UINTN>(Memory) + EfiPagesToSize(EfiSizeToPages(TableBytes(NumberOfEntries)));
  for (UINT32 Index = 0; Index < NumberOfEntries; Index++) {
    EFI_MEMORY_DESCRIPTOR *Entry = SmmRegionTableEntry(Header, Index);
    Entry->Type = EfiConventionalMemory;
    Entry->PhysicalStart = Next;
    Entry->VirtualStart = 0; // nothing is mapped virtually before the OS asks for it
    Entry->NumberOfPages = PagesPerEntry;
    Entry->Attribute = 0;
    Next += EntryBytes;
  }
  *Table = Header;
  return EFI_SUCCESS;
}

EFI_STATUS PublishSmmRegionTable(EFI_BOOT_SERVICES *BootServices, UINT32 NumberOfEntries, UINT64 PagesPerEntry,
                                 EDKII_PI_SMM_COMMUNICATION_REGION_TABLE **Table) {
  if (BootServices == nullptr || Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Pages = 0;
  EFI_STATUS Status = SmmRegionTablePages(NumberOfEntries, PagesPerEntry, &Pages);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Runtime-services data, because the operating system reaches SMM through the same buffers and
  // must keep them mapped after boot services end.
  EFI_PHYSICAL_ADDRESS Address = 0;
  Status = BootServices->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, Pages, &Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Memory = reinterpret_cast<VOID *>(static_cast<UINTN>(Address));
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Built = nullptr;
  Status = LayOutSmmRegionTable(Memory, EfiPagesToSize(Pages), NumberOfEntries, PagesPerEntry, &Built);
  if (!EFI_ERROR(Status)) {
    Status = BootServices->InstallConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, Built);
  }
  if (EFI_ERROR(Status)) {
    (VOID) BootServices->FreePages(Address, Pages);
    return Status;
  }
  *Table = Built;
  return EFI_SUCCESS;
}
