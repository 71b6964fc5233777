// The recovery run: everything from gathering the recovery agent to booting it. StartRecovery is
// its only caller, at TPL_APPLICATION; every path of a finished run ends in a platform reset, so a
// return means the run could not even get that far.
#pragma once

#include "platform/uefi/Base.h"

[[nodiscard]] EFI_STATUS RunRecovery(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData);
