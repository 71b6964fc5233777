// The steps of the recovery demo that the other recovery scenarios do not have: the platform's
// information log, the drawing dialog stand-in with the screens on the timeline, the watch that
// puts the run's other moments there, and a user who asks for the recovery.
#pragma once

#include "Scenario.h"

// Creates the 48-byte information log, as the platform component that owns it does, so that the
// run records its candidates there (the timeline reads the verified manifest from it).
VOID CheckInfoLogCreated(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);

// Installs the dialog stand-in with the DialogScript Argument points at (it draws every screen
// and answers from the script), and in front of it a copy that puts each screen, its answer and
// the time held for a picture on the timeline.
VOID CheckDemoScreensDrawn(const RunnerContext &Context, const VOID *Script, CheckOutcome *Outcome);

// Puts the run's moments on the timeline: variable writes (the information log, the agent's
// configuration, the boot option, the status), the RAM disk and the file system that appears on it
// with the driver that serves it, and the reset that ends the boot.
VOID CheckTimelineWatchStarts(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);

// The user asks for a recovery (trigger kind 1, as the boot menu's recovery entry does). Every
// recovery ends in a reset; the call coming back is the failure.
VOID CheckUserStartsRecovery(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
