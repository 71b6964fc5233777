// Checks of what DisplayCheckDxe serves once it has started (DisplayScenarios.cpp), shared by the
// scenarios that start it.
#pragma once

#include "Scenario.h"

// The message-text service gives the no-controller texts in English, French and Japanese.
VOID CheckMessageTexts(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
