// Checks of what the platform stand-in put into the firmware, and of the SMM channel the three
// drivers link, run against it in real firmware.
#pragma once

#include "Scenario.h"
#include "tests/firmware/SmmMessageRecord.h"

// The stand-in's record of the SMM messages it took; null when the firmware's own SMM
// Communication is in place and nothing records.
KX_SMM_MESSAGE_RECORD_PROTOCOL *FindMessageRecord();

// The SMM Communication protocol is the stand-in's, with its message record beside it.
VOID CheckStandInSmmCommunication(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
// A region table the drivers can use: descriptors at the stride they read, entries from 1 on free.
VOID CheckRegionTableUsable(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
// A message sent through the drivers' channel reaches Communicate from a region buffer, keeps the
// status preset in it (no handler answers), reaches the stand-in's history with its function code
// and record, and leaves every region entry free and unmarked.
VOID CheckChannelMessageRecorded(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
