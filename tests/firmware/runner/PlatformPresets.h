// What the platform leaves for a driver before it loads: variables written by setup, by other
// components or by the operating system in an earlier boot, and the mode mark in extended CMOS.
// The runner puts them there through the firmware's own services and ports, as those would.
#pragma once

#include "Scenario.h"

struct VariablePreset {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  const VOID *Data; // Size bytes
  UINTN Size;
};

// A scenario's variables, written in order.
struct VariablePresets {
  const VariablePreset *Entries;
  UINTN Count;
};

// Writes every variable of the VariablePresets Argument points at (boot-service and runtime
// access, volatile: they need to outlive this boot no more than the driver does) and reads each
// back, so a later check failing is not a write the firmware refused or altered.
VOID CheckVariablesPreset(const RunnerContext &Context, const VOID *Presets, CheckOutcome *Outcome);

// None of the variables of the VariablePresets Argument points at exists (their data is ignored).
VOID CheckVariablesAbsent(const RunnerContext &Context, const VOID *Presets, CheckOutcome *Outcome);

// Sets the platform-mode mark, bit 0 of extended CMOS index 0x6B, by read, modify and write through
// the extended index/data ports, and reads it back set. The other bits keep their values.
VOID CheckPlatformModeMarkSet(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome);
