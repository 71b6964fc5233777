// The platform boolean the recovery driver mirrors setup's enable switch into. A platform that
// integrates the driver declares that token in its PCD database; OVMF's database does not hold
// it. The runner declares it in front of OVMF's PCD service and keeps what the driver set.
#pragma once

#include "Scenario.h"

// Declares the token, cleared: a PCD protocol that answers for this one token itself (its value,
// its size, its set and its place in a walk of its space) and hands every other call to the
// firmware's own service takes that service's place in the database.
VOID CheckRecoverySettingDeclared(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);

// What the driver must have done to the token by now.
struct RecoverySettingExpectation {
  UINT32 Writes; // SetBool calls for the token
  BOOLEAN Value; // its value, as a reader gets it through the PCD protocol
};
// Checks the token against the RecoverySettingExpectation Argument points at.
VOID CheckRecoverySetting(const RunnerContext &Context, const VOID *Expectation, CheckOutcome *Outcome);
