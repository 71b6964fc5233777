// The recovery driver's own state for the rest of the boot: the request data fetched from the
// firmware and the marks the entry wiring leaves for later handlers.
#pragma once

#include "platform/uefi/Hii.h"

inline constexpr UINTN RECOVERY_REQUEST_DATA_SIZE = 32;

// Passed to every recovery the driver starts itself; all zero until the firmware answered.
extern UINT8 RecoveryRequestData[RECOVERY_REQUEST_DATA_SIZE];
// 1 when the armed marker was missing at End-of-DXE; travels in every event record.
extern UINT8 ArmedMarkerMissing;
// The main string package list; null when it could not be registered.
extern EFI_HII_HANDLE MainStringPackage;
// The two ReadyToBoot triggers; null while not armed, and again once closed.
extern EFI_EVENT ApplicationTriggerEvent;
extern EFI_EVENT PendingTriggerEvent;
// The trigger kind (1-4) that was still pending at entry.
extern UINT8 PendingTriggerValue;

// Closes whichever ReadyToBoot trigger is still armed, so that a ReadyToBoot signalled while the
// recovery hands over cannot start a second recovery.
VOID CloseReadyToBootTriggers();
