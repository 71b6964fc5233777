// The graphics block of the Intel platform policy's configuration-block table: where the video
// BIOS table lies and the GOP driver's version text. The table belongs to another component, so
// every block is checked to lie inside the table before it is read, and every write stays inside
// the block and the text fields its owner sized.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Guid.h"
#include "platform/lib/Memory.h"
#include "platform/services/GraphicsDriverServices.h"

namespace {

// Copies Text into a field of FieldChars characters, cut so that a terminator always fits.
VOID CopyVersionText(UINT8 *Field, UINTN FieldChars, const CHAR16 *Text) {
  if (FieldChars == 0) {
    return;
  }
  UINTN Length = 0;
  while (Length + 1 < FieldChars && Text[Length] != 0) {
    Length++;
  }
  CopyMem(Field, Text, Length * sizeof(CHAR16));
  WriteUnaligned16(Field + Length * sizeof(CHAR16), 0);
}

CONFIG_BLOCK_HEADER *GraphicsConfigBlock() {
  auto *Policy = LocateService<INTEL_POLICY_PROTOCOL>();
  CONFIG_BLOCK_HEADER *Block = nullptr;
  if (Policy == nullptr || EFI_ERROR(FindConfigBlock(Policy, &GRAPHICS_CONFIG_BLOCK_GUID, &Block))) {
    return nullptr;
  }
  return Block;
}

} // namespace

EFI_STATUS FindConfigBlock(const VOID *Table, const EFI_GUID *Guid, CONFIG_BLOCK_HEADER **Block) {
  const auto *Bytes = static_cast<const UINT8 *>(Table);
  const UINTN TotalSize = ReadUnaligned16(Bytes + offsetof(CONFIG_BLOCK_TABLE_HEADER, TotalSize));
  const UINTN Count = ReadUnaligned16(Bytes + offsetof(CONFIG_BLOCK_TABLE_HEADER, NumberOfBlocks));
  UINTN Offset = sizeof(CONFIG_BLOCK_TABLE_HEADER);
  for (UINTN Seen = 0; Seen < Count; Seen++) {
    // A block whose header or body would reach past the table ends the walk: what lies beyond is
    // not the owner's table.
    if (Offset + sizeof(CONFIG_BLOCK_HEADER) > TotalSize) {
      break;
    }
    auto *Candidate = const_cast<CONFIG_BLOCK_HEADER *>(reinterpret_cast<const CONFIG_BLOCK_HEADER *>(Bytes + Offset));
    const UINTN Size = ReadUnaligned16(Bytes + Offset + offsetof(CONFIG_BLOCK_HEADER, Size));
    if (Size < sizeof(CONFIG_BLOCK_HEADER) || Offset + Size > TotalSize) {
      break;
    }
    EFI_GUID Name;
    CopyMem(&Name, Bytes + Offset + offsetof(CONFIG_BLOCK_HEADER, Guid), sizeof(Name));
    if (CompareGuid(&Name, Guid)) {
      *Block = Candidate;
      return EFI_SUCCESS;
    }
    Offset += Size;
  }
  return EFI_NOT_FOUND;
}

VOID UpdateGraphicsConfigBlock() {
  CONFIG_BLOCK_HEADER *Block = GraphicsConfigBlock();
  if (Block == nullptr) {
    TRACE_FAILURE("FindGraphicsConfigBlock", EFI_NOT_FOUND);
    return;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(Block);
  const UINTN Size = ReadUnaligned16(Bytes + offsetof(CONFIG_BLOCK_HEADER, Size));
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (Size >= GRAPHICS_CONFIG_VBT_ADDRESS + sizeof(Address) && !EFI_ERROR(ReadVbtAddressVariable(&Address))) {
    WriteUnaligned64(Bytes + GRAPHICS_CONFIG_VBT_ADDRESS, Address);
  }
  UINT32 VbtSize = 0;
  if (Size >= GRAPHICS_CONFIG_VBT_SIZE + sizeof(VbtSize) && !EFI_ERROR(ReadVbtSizeVariable(&VbtSize))) {
    WriteUnaligned32(Bytes + GRAPHICS_CONFIG_VBT_SIZE, VbtSize);
  }
}

VOID EFIAPI CopyGopVersion(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  auto *Sink = LocateService<GOP_VERSION_SINK_PROTOCOL>();
  CONFIG_BLOCK_HEADER *Block = GraphicsConfigBlock();
  auto *Gop = LocateService<GOP_VERSION_PROTOCOL>();
  if (Gop == nullptr) {
    TRACE_FAILURE("LocateGopVersion", EFI_NOT_FOUND);
    return;
  }
  CHAR16 *Version = nullptr;
  const EFI_STATUS Status = Gop->GetVersion(Gop, "en-US", &Version);
  if (EFI_ERROR(Status) || Version == nullptr) {
    TRACE_FAILURE("GetGopVersion", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    return;
  }
  if (Block != nullptr) {
    auto *Bytes = reinterpret_cast<UINT8 *>(Block);
    const UINTN Size = ReadUnaligned16(Bytes + offsetof(CONFIG_BLOCK_HEADER, Size));
    if (Size > GRAPHICS_CONFIG_GOP_VERSION) {
      CopyVersionText(Bytes + GRAPHICS_CONFIG_GOP_VERSION,
                      Min<UINTN>(GOP_VERSION_TEXT_CHARS, (Size - GRAPHICS_CONFIG_GOP_VERSION) / sizeof(CHAR16)),
                      Version);
    }
  }
  if (Sink != nullptr && Sink->Record != nullptr) {
    CopyVersionText(Sink->Record + GOP_VERSION_SINK_TEXT, GOP_VERSION_TEXT_CHARS, Version);
  }
}
