// Loading the images of a scenario from the runner's own volume, as the firmware's boot manager
// loads a driver option: by device path, through LoadImage and StartImage of the boot services.
#pragma once

#include "Scenario.h"

// Loads FileName (a path from the root of Device's volume) without starting it. FALSE, with the
// outcome failed at the step that went wrong, when there is no image to go on with.
BOOLEAN LoadImageFrom(const RunnerContext &Context, EFI_HANDLE Device, const CHAR16 *FileName, EFI_HANDLE *Image,
                      CheckOutcome *Outcome);

// Loads FileName (a path from the volume's root) and starts it. Fails the outcome with the step
// that failed: building the path, loading, or the entry point's own status.
VOID CheckImageStarts(const RunnerContext &Context, const VOID *FileName, CheckOutcome *Outcome);
