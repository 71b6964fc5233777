// Checks of what a driver published in the firmware's protocol database.
#pragma once

#include "Scenario.h"

// The protocol whose GUID Argument points at can be located.
VOID CheckProtocolInstalled(const RunnerContext &Context, const VOID *Protocol, CheckOutcome *Outcome);
// The protocol whose GUID Argument points at cannot be located.
VOID CheckProtocolAbsent(const RunnerContext &Context, const VOID *Protocol, CheckOutcome *Outcome);

// How a marker protocol must stand in the database: on Handles handles (0: nowhere), each a handle
// of its own that carries the marker alone, with a null interface.
struct MarkerExpectation {
  const EFI_GUID *Marker;
  UINTN Handles;
};
// Checks the MarkerExpectation Argument points at.
VOID CheckMarkerHandles(const RunnerContext &Context, const VOID *Expectation, CheckOutcome *Outcome);
