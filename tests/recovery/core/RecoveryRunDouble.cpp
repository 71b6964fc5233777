#include "RecoveryRunDouble.h"

#include "platform/host/Simulator.h"
#include "recovery/core/RecoveryRun.h"

std::vector<RecoveryRunCall> gRecoveryRuns;
EFI_STATUS gRecoveryRunAnswer = EFI_SUCCESS;

EFI_STATUS RunRecovery(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData) {
  RecoveryRunCall Call{Trigger, Mode, std::nullopt, sim::Simulator::Current().Boot().Events.CurrentTpl()};
  if (RequestData != nullptr) {
    Call.RequestData = std::vector<UINT8>(RequestData, RequestData + 32);
  }
  gRecoveryRuns.push_back(Call);
  return gRecoveryRunAnswer;
}
