// The test executables link this double in place of the recovery run: it records what
// StartRecovery hands over and the TPL at the call, and answers what the test scripted.
#pragma once

#include <optional>
#include <vector>

#include "platform/uefi/Base.h"

struct RecoveryRunCall {
  UINT32 Trigger;
  UINT32 Mode;
  std::optional<std::vector<UINT8>> RequestData; // none: null
  EFI_TPL Tpl;
};

// Both start afresh before every test.
extern std::vector<RecoveryRunCall> gRecoveryRuns;
extern EFI_STATUS gRecoveryRunAnswer;

// The trigger kind of every recovery run so far, in order.
inline std::vector<UINT32> RunTriggers() {
  std::vector<UINT32> Triggers;
  for (const RecoveryRunCall &Run : gRecoveryRuns) {
    Triggers.push_back(Run.Trigger);
  }
  return Triggers;
}
