/*
 * Hands out buffers of the SMM communication region and sends the messages placed in them.
 * ClaimRegionBuffer takes an entry by clearing its Type and recording the size in Attribute.
 * CommunicateRegionMessage makes the call and sets the Types back to free, while
 * ReleaseRegionBuffers finds buffers by their Attribute mark, wipes them and drops the mark. The
 * two fields are thus undone by separate calls, and an answer left in a buffer must be read before
 * the release zeroes it.
 */
#include "SmmChannel.h"

#include "ConfigTable.h"
#include "Globals.h"
#include "Memory.h"
#include "ServiceLookup.h"
#include "platform/lib/DebugTrace.h"

namespace {

// The region table steps through its descriptors at a fixed 40-byte stride, whatever
// DescriptorSize says, as the SMM side that fills it does.
constexpr UINTN REGION_ENTRY_STRIDE = 40;
constexpr UINT64 CLAIMED_MARK = 1;
constexpr UINT64 CLAIM_MARK_MASK = 0xFFFFFFFFULL;

IMAGE_STATE(SmmChannel) constinit EFI_SMM_COMMUNICATION_PROTOCOL *mSmmCommunication = nullptr;
IMAGE_STATE_REGISTER(SmmChannel);

EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *FindRegionTable() {
  VOID *Table = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, &Table))) {
    return nullptr;
  }
  return static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(Table);
}

// Descriptors begin right after the table header, so entry 2 starts 80 bytes past its end. Index
// is not checked here; the callers keep it below NumberOfEntries.
EFI_MEMORY_DESCRIPTOR *RegionEntry(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table, UINTN Index) {
  auto *First = reinterpret_cast<UINT8 *>(Table + 1);
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(First + Index * REGION_ENTRY_STRIDE);
}

// Resets Type but leaves Attribute alone, so ReleaseRegionBuffers can still recognise and wipe the
// buffers after a message has been sent.
VOID MarkRegionEntriesFree() {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Table == nullptr) {
    return;
  }
  for (UINTN Index = 1; Index < Table->NumberOfEntries; Index++) {
    RegionEntry(Table, Index)->Type = EfiConventionalMemory;
  }
}

EFI_STATUS LocateSmmCommunication() {
  if (mSmmCommunication != nullptr) {
    return EFI_SUCCESS;
  }
  // One installed without an interface counts as missing: there is nothing to call.
  return LocateService(&mSmmCommunication);
}

} // namespace

EFI_STATUS ClaimRegionBuffer(UINTN Size, VOID **Address) {
  if (Size == 0 || Address == nullptr) {
    TRACE_FAILURE("ClaimRegionBuffer", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Table == nullptr) {
    TRACE_FAILURE("ClaimRegionBuffer", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 1; Index < Table->NumberOfEntries; Index++) {
    EFI_MEMORY_DESCRIPTOR *Entry = RegionEntry(Table, Index);
    // An entry goes whole to one claim, even when Size needs only part of its pages.
    if (Entry->Type != EfiConventionalMemory || EfiPagesToSize(Entry->NumberOfPages) < Size) {
      continue;
    }
    Entry->Type = 0;
    // A Size of 0x200 gives 0x0000020000000001: the size in the upper half, the mark in the lower.
    Entry->Attribute = (static_cast<UINT64>(Size) << 32) | CLAIMED_MARK;
    auto *Buffer = reinterpret_cast<VOID *>(static_cast<UINTN>(Entry->PhysicalStart));
    ZeroMem(Buffer, Size);
    *Address = Buffer;
    return EFI_SUCCESS;
  }
  TRACE_FAILURE("ClaimRegionBuffer", EFI_OUT_OF_RESOURCES);
  return EFI_OUT_OF_RESOURCES;
}

VOID ReleaseRegionBuffers() {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Table == nullptr) {
    return;
  }
  for (UINTN Index = 1; Index < Table->NumberOfEntries; Index++) {
    EFI_MEMORY_DESCRIPTOR *Entry = RegionEntry(Table, Index);
    if ((Entry->Attribute & CLAIM_MARK_MASK) != CLAIMED_MARK) {
      continue;
    }
    // The recorded size never reaches past the entry's own pages, even if another component
    // left a mark of its own making in the table.
    UINT64 Size = Min<UINT64>(Entry->Attribute >> 32, EfiPagesToSize(Entry->NumberOfPages));
    ZeroMem(reinterpret_cast<VOID *>(static_cast<UINTN>(Entry->PhysicalStart)), static_cast<UINTN>(Size));
    Entry->Attribute = 0;
  }
}

EFI_STATUS CommunicateRegionMessage(VOID *Message, UINTN Size) {
  if (Message == nullptr || Size == 0) {
    TRACE_FAILURE("CommunicateRegionMessage", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = LocateSmmCommunication();
  if (!EFI_ERROR(Status)) {
    // Communicate may write the size back, so it gets a local copy.
    UINTN CommSize = Size;
    mSmmCommunication->Communicate(mSmmCommunication, Message, &CommSize);
  }
  MarkRegionEntriesFree();
  return Status;
}
