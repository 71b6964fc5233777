// The recovery driver's own state for the rest of the boot: the request data fetched from the
// firmware and the marks the entry wiring leaves for later handlers.
#pragma once

#include "platform/Base.h"

inline constexpr UINTN RECOVERY_REQUEST_DATA_SIZE = 32;

// Passed to every recovery the driver starts itself; all zero until the firmware answered.
extern UINT8 RecoveryRequestData[RECOVERY_REQUEST_DATA_SIZE];
// 1 when the armed marker was missing at End-of-DXE; travels in every event record.
extern UINT8 ArmedMarkerMissing;
