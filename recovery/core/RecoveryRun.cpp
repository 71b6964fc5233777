// Until the run's steps exist, the run refuses honestly instead of pretending to have recovered:
// StartRecovery then shows the failure screen as for any failed run.
#include "RecoveryRun.h"

EFI_STATUS RunRecovery(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData) {
  (VOID)Trigger;
  (VOID)Mode;
  (VOID)RequestData;
  return EFI_UNSUPPORTED;
}
