// Checks of what UsbPortPolicyDxe left in the firmware at its entry, for the layout of two front
// and three rear ports under per-port control (UsbPortScenario.cpp); shared by the scenarios that
// start the driver with that layout in place.
#pragma once

#include "Scenario.h"

// ExUsbPortImplementation holds the layout the driver found, with the stand-in's group present.
VOID CheckUsbImplementation(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
// The last SMM message the stand-in took is the port name table, from a region buffer.
VOID CheckUsbPortNamesSent(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
// Form 7 of the setup formset holds the five port checkboxes between their labels.
VOID CheckUsbCheckboxes(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
