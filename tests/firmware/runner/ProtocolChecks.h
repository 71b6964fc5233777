// Checks of what a driver published in the firmware's protocol database.
#pragma once

#include "Scenario.h"

// The protocol whose GUID Argument points at can be located.
VOID CheckProtocolInstalled(const RunnerContext &Context, const VOID *Protocol, CheckOutcome *Outcome);
