// The moments of a boot that the drivers wait for, driven by the runner the way the platform's
// boot manager drives them: every member of the event group is notified.
#pragma once

#include "Scenario.h"

// Signals the event group whose GUID Argument points at. Fails the outcome when the group's event
// cannot be made or signalled.
VOID CheckEventGroupSignals(const RunnerContext &Context, const VOID *EventGroup, CheckOutcome *Outcome);

// After the boot moments the firmware must still serve the runner: its tables intact and its pool
// working. A driver that scribbled over them in a notification shows here, or faults before.
VOID CheckFirmwareStillServes(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
