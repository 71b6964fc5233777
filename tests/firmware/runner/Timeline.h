// The recovery demo's timeline on the serial port: one line per moment a firmware engineer wants
// to see, "TIMELINE <ms> <event> <details>", <ms> the milliseconds since power-on read from the
// time-stamp counter, which QEMU starts at zero with the machine. The first image that prints
// such lines (the runner) measures the counter's rate against the boot services' Stall and leaves
// it in a volatile variable; the later ones (the demo agent) take it from there, so all lines share
// one clock. scripts/run reads the lines back and prints the timeline.
#pragma once

#include "platform/uefi/Base.h"

// Takes the boot's rate, or measures it once (a 20 ms Stall); later calls return at once. The first
// timeline line measures it too, but a caller that must not spend the 20 ms at a later moment
// (inside a notification) calls this first.
VOID CalibrateTimelineClock();

// Milliseconds since power-on; 0 while the rate is unknown.
UINT64 TimelineMilliseconds();

// Prints "TIMELINE <ms> <Event> <formatted details>".
VOID PrintTimelineLine(const CHAR16 *Event, const CHAR16 *Format, ...);
