// Which scenario this boot runs: run-ovmf writes its name into a file at the root of the test
// volume, since a boot from the removable-media default path carries no load options.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr const CHAR16 *SCENARIO_FILE_NAME = u"\\scenario.txt";
inline constexpr UINTN SCENARIO_NAME_MAX = 64; // characters, terminator included

// Reads the first line of the scenario file on the volume of DeviceHandle into Name (ASCII
// text widened); EFI_NOT_FOUND without the file, EFI_BAD_BUFFER_SIZE for a name too long.
[[nodiscard]] EFI_STATUS ReadScenarioName(EFI_HANDLE DeviceHandle, CHAR16 (&Name)[SCENARIO_NAME_MAX]);
