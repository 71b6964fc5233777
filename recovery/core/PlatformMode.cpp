/*
 * Answers both questions from the armed marker, a CMOS bit and located services; for the mode, the
 * service is asked last and can overrule a set bit but not a clear one.
 */
#include "PlatformMode.h"

#include "platform/lib/EventLib.h"
#include "ExtendedCmos.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/PlatformPolicyServices.h"

BOOLEAN PlatformModeActive() {
  if (ProtocolPresent(&RECOVERY_ARMED_MARKER_GUID)) {
    return FALSE;
  }
  if ((ReadExtendedCmos(PLATFORM_MODE_CMOS_INDEX) & PLATFORM_MODE_CMOS_BIT) == 0) {
    return FALSE;
  }
  auto *Mode = LocateService<PLATFORM_MODE_PROTOCOL>();
  if (Mode == nullptr) {
    return TRUE;
  }
  UINT32 Answer = PLATFORM_MODE_QUERY_PRESET;
  if (EFI_ERROR(Mode->Query(&Answer))) {
    return TRUE;
  }
  return Answer == PLATFORM_MODE_ACTIVE_ANSWER ? TRUE : FALSE;
}

BOOLEAN RecoveryVetoed() {
  auto *Switch = LocateService<POLICY_SWITCH_PROTOCOL>();
  return Switch != nullptr ? Switch->IsSet() : FALSE;
}
