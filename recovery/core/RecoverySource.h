// The menu in which a user-requested or KX Bulwark-requested recovery picks its source.
#pragma once

#include "platform/uefi/Base.h"

struct RecoverySourceChoice {
  UINT32 Mode;       // ModeNetwork, ModeLocal or ModeAll
  BOOLEAN Cancelled; // the user backed out of a user-requested recovery
};

// Shows the menu for Trigger 1 or 4 (none for a KX Bulwark request without the network) and turns
// the answer into a source mode. A cancelled or failed menu gives ModeAll; only a user request
// can be cancelled.
RecoverySourceChoice ChooseRecoverySource(BOOLEAN NetworkAllowed, UINT32 Trigger);
