/*
 * Records each call in a global list and returns the scripted status, so no recovery is run. A
 * simulator must be current at the call, since the TPL is read from it.
 */
#include "RecoveryRunDouble.h"

#include <gtest/gtest.h>

#include "platform/host/Simulator.h"
#include "recovery/core/RecoveryRun.h"

std::vector<RecoveryRunCall> gRecoveryRuns;
EFI_STATUS gRecoveryRunAnswer = EFI_SUCCESS;

EFI_STATUS RunRecovery(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData) {
  RecoveryRunCall Call{Trigger, Mode, std::nullopt, sim::Simulator::Current().Boot().Events.CurrentTpl()};
  if (RequestData != nullptr) {
    // Copied, so the record outlives the caller's buffer, which must hold 32 bytes.
    Call.RequestData = std::vector<UINT8>(RequestData, RequestData + 32);
  }
  gRecoveryRuns.push_back(Call);
  return gRecoveryRunAnswer;
}

namespace {

// Every test starts with no runs recorded and the double answering success.
class RunDoubleReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    gRecoveryRuns.clear();
    gRecoveryRunAnswer = EFI_SUCCESS;
  }
};

// Initialised before main, so the listener is in place for the first test; googletest owns it.
const bool gRunDoubleResetRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunDoubleReset);
  return true;
}();

} // namespace
