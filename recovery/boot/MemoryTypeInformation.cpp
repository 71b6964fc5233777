// Keeps the memory-type bins of the next boot in step with what this boot used: bins that grew
// get a quarter more room, bins used far below their size shrink only when the platform boots
// with default settings, so an ordinary boot never loses room it may need again.
#include "RecoveryBootInternal.h"

#include "platform/lib/ConfigTable.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/HobLib.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/MemoryTypeInformation.h"
#include "platform/pi/Pcd.h"

namespace {

// One entry per memory type at most, and the end entry: a list longer than that is not walked on.
inline constexpr UINTN MEMORY_TYPE_INFORMATION_MAX_ENTRIES = EFI_MEMORY_TYPE_INFORMATION_END + 1;
inline constexpr UINT32 MEMORY_TYPE_PAGES_LIMIT = 0xFF00;
inline constexpr UINT32 MEMORY_TYPE_PAGES_MINIMUM = 4;
inline constexpr UINT32 MEMORY_TYPE_INFORMATION_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

inline constexpr EFI_GUID MEMORY_TYPE_RESET_TOKEN_SPACE_GUID = {
    0x63826333, 0xe603, 0x4b1c, {0x9e, 0xfa, 0x08, 0x18, 0x67, 0xc7, 0xe0, 0x17}};
inline constexpr UINTN MEMORY_TYPE_RESET_TOKEN = 2;

UINT32 CurrentBootMode() {
  auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(GetNextHob(EFI_HOB_TYPE_HANDOFF, GetHobList()));
  return Handoff != nullptr ? Handoff->BootMode : 0;
}

BOOLEAN VariableExists() {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &EFI_MEMORY_TYPE_INFORMATION_GUID,
                                       nullptr, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS ? TRUE : FALSE;
}

const EFI_MEMORY_TYPE_INFORMATION *FindType(const EFI_MEMORY_TYPE_INFORMATION *List, UINT32 Type) {
  for (UINTN Index = 0; Index < MEMORY_TYPE_INFORMATION_MAX_ENTRIES; Index++) {
    if (List[Index].Type == EFI_MEMORY_TYPE_INFORMATION_END) {
      return nullptr;
    }
    if (List[Index].Type == Type) {
      return &List[Index];
    }
  }
  return nullptr;
}

UINT32 NextPages(UINT64 Previous, UINT64 Current, UINT32 BootMode) {
  UINT64 Next = Previous;
  if (Current + Current / 2 < Previous) {
    if (BootMode == BOOT_WITH_DEFAULT_SETTINGS) {
      Next = Current + Current / 4;
    }
  } else if (Current > Previous) {
    Next = Current + Current / 4;
  }
  if (Next > 0 && Next < MEMORY_TYPE_PAGES_MINIMUM) {
    Next = MEMORY_TYPE_PAGES_MINIMUM;
  }
  return Next > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<UINT32>(Next);
}

} // namespace

VOID UpdateMemoryTypeInformation() {
  const UINT32 BootMode = CurrentBootMode();
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }
  const BOOLEAN Existed = BootMode != BOOT_WITH_DEFAULT_SETTINGS && VariableExists();

  VOID *CurrentTable = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&EFI_MEMORY_TYPE_INFORMATION_GUID, &CurrentTable)) ||
      CurrentTable == nullptr) {
    return;
  }
  VOID *Hob = GetFirstGuidHob(&EFI_MEMORY_TYPE_INFORMATION_GUID);
  if (Hob == nullptr) {
    return;
  }
  auto *Previous = static_cast<EFI_MEMORY_TYPE_INFORMATION *>(GetGuidHobData(Hob));
  const UINTN Capacity = GetGuidHobDataSize(Hob) / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  const auto *Current = static_cast<const EFI_MEMORY_TYPE_INFORMATION *>(CurrentTable);

  // The previous table is walked only as far as its HOB reaches and stored up to its end entry.
  BOOLEAN Changed = FALSE;
  UINTN Entries = 0;
  while (Entries < Capacity && Previous[Entries].Type != EFI_MEMORY_TYPE_INFORMATION_END) {
    EFI_MEMORY_TYPE_INFORMATION &Entry = Previous[Entries++];
    const EFI_MEMORY_TYPE_INFORMATION *Used = FindType(Current, Entry.Type);
    if (Used == nullptr) {
      continue;
    }
    const UINT32 Next = NextPages(Entry.NumberOfPages, Used->NumberOfPages, BootMode);
    if (Next != Entry.NumberOfPages && Next < MEMORY_TYPE_PAGES_LIMIT) {
      Entry.NumberOfPages = Next;
      Changed = TRUE;
    }
  }
  if (Entries < Capacity) {
    Entries++; // the end entry
  }
  if (!Changed && Existed) {
    return;
  }
  const UINTN Size = Entries * sizeof(EFI_MEMORY_TYPE_INFORMATION);
  EFI_STATUS Status = gRT->SetVariable(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &EFI_MEMORY_TYPE_INFORMATION_GUID,
                                       MEMORY_TYPE_INFORMATION_ATTRIBUTES, Size, Previous);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetVariable(MemoryTypeInformation)", Status);
    ReportVariableError(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &EFI_MEMORY_TYPE_INFORMATION_GUID,
                        MEMORY_TYPE_INFORMATION_ATTRIBUTES, Size, Previous, Status);
    return;
  }
  auto *Pcd = LocateService<EFI_PCD_PROTOCOL>();
  if (Existed && Pcd != nullptr && Pcd->GetBool(&MEMORY_TYPE_RESET_TOKEN_SPACE_GUID, MEMORY_TYPE_RESET_TOKEN)) {
    // The new bins take effect only from the next boot; this platform wants that boot now.
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
}
