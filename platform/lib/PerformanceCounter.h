// Elapsed time from the time-stamp counter, for code that only needs to tell seconds apart
// (the progress display redraws at most once a second).
#pragma once

#include "platform/uefi/Base.h"

UINT64 GetPerformanceCounter();

// Counts per second, measured once against the boot services' Stall (1 ms) and kept for the
// image's life; 0 when it cannot be measured.
UINT64 PerformanceCounterFrequency();

// Ticks of the counter in nanoseconds; 0 without a frequency.
UINT64 GetTimeInNanoSecond(UINT64 Ticks);
