/*
 * Event callbacks for three separate boot moments. Their results land outside this code: a flag in
 * the driver's shared state, a changed CMOS byte followed by a reset, or two services run. A
 * missing service, a failed allocation or a failed flag read ends the settings callback quietly.
 */
#include "StartupHandlers.h"

#include "platform/lib/EventLib.h"
#include "ExtendedCmos.h"
#include "RecoveryState.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/RecoverySettings.h"
#include "platform/services/RecoveryStartupServices.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"

namespace {

template <typename ServiceType> VOID RunPostSettingsService() {
  auto *Service = LocateService<ServiceType>();
  if (Service == nullptr) {
    return;
  }
  (VOID) Service->Run(); // what the service makes of it is its own affair
}

} // namespace

VOID EFIAPI OnEndOfDxeArmedCheck(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  if (!ProtocolPresent(&RECOVERY_ARMED_MARKER_GUID)) {
    ArmedMarkerMissing = 1;
  }
}

VOID EFIAPI OnCmosResetEvent(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  // Closed first, so a further signal cannot run this handler again.
  gBS->CloseEvent(Event);
  UINT8 Value = ReadExtendedCmos(PLATFORM_MODE_CMOS_INDEX);
  // The complement is computed as an int, hence the cast; the byte's other bits go back as read.
  WriteExtendedCmos(PLATFORM_MODE_CMOS_INDEX, static_cast<UINT8>(Value & ~PLATFORM_MODE_CMOS_BIT));
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

VOID EFIAPI OnRecoverySettingsReady(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  auto *Settings = LocateService<RECOVERY_SETTINGS_PROTOCOL>();
  if (Settings == nullptr) {
    return;
  }
  PoolPtr<UINT8> Flags = AllocateZeroed<UINT8>(RECOVERY_FLAGS_SIZE);
  if (!Flags) {
    return;
  }
  // The read is tested first, so the flag bit is looked at only after it succeeded.
  if (EFI_ERROR(Settings->GetConfigFlags(Flags.get(), RECOVERY_FLAGS_SIZE)) ||
      (Flags[0] & RECOVERY_CONFIG_RUN_POST_SETTINGS) == 0) {
    return;
  }
  RunPostSettingsService<POST_SETTINGS_SERVICE_A_PROTOCOL>();
  RunPostSettingsService<POST_SETTINGS_SERVICE_B_PROTOCOL>();
}
