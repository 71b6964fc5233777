// The video checks: a display controller is there, the primary's option ROM has the image the boot
// mode needs, and the primary is managed by a driver. Failures become error status codes that the
// platform's error-screen component shows; whether a check is reported at all is the platform's
// check policy. The driver itself never halts or waits.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"

namespace {

inline constexpr EFI_STATUS_CODE_TYPE VIDEO_ERROR_HALT = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
inline constexpr EFI_STATUS_CODE_TYPE VIDEO_ERROR_CONTINUE = EFI_ERROR_CODE | EFI_ERROR_MINOR;
inline constexpr EFI_STATUS_CODE_VALUE UNMANAGED_PRIMARY_PROGRESS = 0xF0F083F5;

struct VideoErrorKind {
  UINT8 Kind;
  EFI_STATUS_CODE_VALUE Progress;
  EFI_STATUS_CODE_TYPE ErrorType;
  EFI_STATUS_CODE_VALUE Error;
};

inline constexpr VideoErrorKind VIDEO_ERROR_KINDS[] = {
    {1, 0xF0F083F1, VIDEO_ERROR_HALT, VIDEO_ERROR_NO_CONTROLLER},
    {2, 0xF0F083F2, VIDEO_ERROR_HALT, VIDEO_ERROR_NO_LEGACY_IMAGE},
    {3, 0xF0F083F3, VIDEO_ERROR_CONTINUE, VIDEO_ERROR_NO_EFI_IMAGE},
    {4, 0xF0F083F4, VIDEO_ERROR_HALT, VIDEO_ERROR_OPEN_INFORMATION},
    {5, UNMANAGED_PRIMARY_PROGRESS, VIDEO_ERROR_CONTINUE, VIDEO_ERROR_UNMANAGED_CONTINUE},
    {6, UNMANAGED_PRIMARY_PROGRESS, VIDEO_ERROR_HALT, VIDEO_ERROR_UNMANAGED_HALT},
};

inline constexpr UINT8 KIND_NO_CONTROLLER = 1;
inline constexpr UINT8 KIND_NO_LEGACY_IMAGE = 2;
inline constexpr UINT8 KIND_NO_EFI_IMAGE = 3;
inline constexpr UINT8 KIND_OPEN_INFORMATION = 4;
inline constexpr UINT8 KIND_UNMANAGED_HALT = 6;

BOOLEAN AnyControllerRecorded(const GfxDeviceTable &Table) {
  for (const GfxDeviceRecord &Record : Table.Records) {
    if (Record.Present == 1) {
      return TRUE;
    }
  }
  return FALSE;
}

// An add-in primary without an EFI image is the case the UEFI-boot check already covers.
BOOLEAN IsAddInWithoutEfiImage(const GfxDeviceRecord &Record) {
  return Record.AddInCard == 1 && Record.HasEfiImage == 0;
}

VOID CheckPrimaryOptionRom(const GfxDeviceRecord &Primary, UINT8 BootMode) {
  if (BootMode == PLATFORM_BOOT_MODE_LEGACY) {
    if (Primary.HasLegacyImage == 0) {
      ReportVideoError(KIND_NO_LEGACY_IMAGE);
    }
  } else if (BootMode == PLATFORM_BOOT_MODE_UEFI) {
    if (IsAddInWithoutEfiImage(Primary)) {
      ReportVideoError(KIND_NO_EFI_IMAGE);
    }
  }
}

// Some driver opened the primary's PCI I/O BY_DRIVER for the primary itself. When the open
// information cannot be read, that is reported and the primary counts as unmanaged.
BOOLEAN PrimaryIsManaged(EFI_HANDLE Primary) {
  PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->OpenProtocolInformation(Primary, &EFI_PCI_IO_PROTOCOL_GUID, Entries.out(), &Count);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CheckPrimaryDriver.OpenProtocolInformation", Status);
    ReportVideoError(KIND_OPEN_INFORMATION);
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Entries[Index].ControllerHandle == Primary && (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

VOID ReportVideoError(UINT8 Kind) {
  CHECK_POLICY_PROTOCOL *Policy = nullptr;
  if (EFI_STATUS Status = LocateService(&Policy); EFI_ERROR(Status)) {
    TRACE_FAILURE("ReportVideoError.LocatePolicy", Status);
    return;
  }
  if (EFI_STATUS Answer = Policy->IsCheckEnabled(VIDEO_CHECK_MAJOR, VIDEO_CHECK_MINOR); Answer != EFI_SUCCESS) {
    TRACE_FAILURE("ReportVideoError.CheckDisabled", Answer);
    return;
  }
  for (const VideoErrorKind &Entry : VIDEO_ERROR_KINDS) {
    if (Entry.Kind == Kind) {
      ReportProgress(Entry.Progress);
      (VOID) ReportDisplayStatus(Entry.ErrorType, Entry.Error);
      return;
    }
  }
}

VOID EFIAPI CheckVideoController(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ReportProgress(DisplayProgressStart(STEP_CHECK_VIDEO_CONTROLLER));
  UINT8 BootMode = PlatformBootMode();
  if (const GfxDeviceTable *Table = LocateService<GfxDeviceTable>()) {
    if (!AnyControllerRecorded(*Table)) {
      ReportVideoError(KIND_NO_CONTROLLER);
    }
    UINTN Primary = 0;
    if (!EFI_ERROR(FindPrimaryRecord(Table, &Primary))) {
      CheckPrimaryOptionRom(Table->Records[Primary], BootMode);
    }
  } else {
    TRACE_FAILURE("CheckVideoController.LocateTable", EFI_NOT_FOUND);
  }
  ReportProgress(DisplayProgressEnd(STEP_CHECK_VIDEO_CONTROLLER));
}

VOID EFIAPI CheckPrimaryDriver(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  gBS->CloseEvent(Event);
  const GfxDeviceTable *Table = LocateService<GfxDeviceTable>();
  UINTN Index = 0;
  if (Table == nullptr) {
    TRACE_FAILURE("CheckPrimaryDriver.LocateTable", EFI_NOT_FOUND);
    return;
  }
  if (EFI_STATUS Status = FindPrimaryRecord(Table, &Index); EFI_ERROR(Status)) {
    TRACE_FAILURE("CheckPrimaryDriver.NoPrimary", Status);
    return;
  }
  const GfxDeviceRecord &Primary = Table->Records[Index];
  if (PrimaryIsManaged(reinterpret_cast<EFI_HANDLE>(Primary.Handle))) {
    return;
  }
  ReportProgress(UNMANAGED_PRIMARY_PROGRESS);
  if (!IsAddInWithoutEfiImage(Primary)) {
    ReportVideoError(KIND_UNMANAGED_HALT);
  }
}
