// Connecting along a device path: each round finds the handle nearest the path's end that exists
// and connects it with the rest of the path, so the driver it binds creates the next handle. A
// round that lands on the same handle again made no progress.
#include "BootManager.h"

#include "platform/lib/DebugTrace.h"
#include "platform/pi/DxeServices.h"
#include "ConfigTable.h"
#include "DevicePathLib.h"
#include "Globals.h"
#include "Owners.h"

namespace {

EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

// A driver the dispatcher loads now may be the one that binds the stuck handle. Only at
// application level may the dispatcher run; without the DXE services there is nothing to run.
BOOLEAN DispatchDrivers() {
  VOID *Table = nullptr;
  if (CurrentTpl() != TPL_APPLICATION || EFI_ERROR(EfiGetSystemConfigurationTable(&DXE_SERVICES_TABLE_GUID, &Table))) {
    return FALSE;
  }
  return EFI_ERROR(static_cast<DXE_SERVICES *>(Table)->Dispatch()) ? FALSE : TRUE;
}

} // namespace

EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0)) {
    TRACE_FAILURE("ConnectDevicePath", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Previous = nullptr;
  BOOLEAN Dispatched = FALSE;
  for (;;) {
    auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
    EFI_HANDLE Handle = nullptr;
    const EFI_STATUS Status = gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("ConnectDevicePath", Status);
      return Status;
    }
    if (IsDevicePathEnd(Remaining)) {
      return EFI_SUCCESS;
    }
    if (Handle == Previous) {
      if (Dispatched || !DispatchDrivers()) {
        TRACE_FAILURE("ConnectDevicePath", EFI_NOT_FOUND);
        return EFI_NOT_FOUND;
      }
      Dispatched = TRUE;
    }
    Previous = Handle;
    (VOID) gBS->ConnectController(Handle, nullptr, Remaining, FALSE);
  }
}

VOID ConnectAllControllers() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, Handles.out()))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
}
