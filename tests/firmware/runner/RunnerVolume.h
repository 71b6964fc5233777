// Files of the runner's own volume, where run-ovmf puts everything a scenario works on.
#pragma once

#include "Scenario.h"
#include "platform/lib/Owners.h"

// A file read whole into pool memory.
struct VolumeFile {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
};

// Reads Path (from the volume's root) into File, whose buffer must be empty. A missing volume
// root gives EFI_NOT_FOUND; otherwise ReadWholeFile's status.
[[nodiscard]] EFI_STATUS ReadRunnerFile(const RunnerContext &Context, const CHAR16 *Path, VolumeFile *File);
