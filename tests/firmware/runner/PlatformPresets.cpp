/*
 * Puts variables and a CMOS bit in place through the firmware's runtime services and the I/O
 * ports, and checks the result by reading it back. Variable presets come as a list that is walked
 * in order, and the first failure ends the walk. The CMOS part shares no state with the variables;
 * its read and write helpers each select the byte anew.
 */
#include "PlatformPresets.h"

#include "platform/lib/Io.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

// The read-back compares attributes for equality with this value, so a change here alters both
// what is written and what is accepted.
constexpr UINT32 PRESET_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The upper CMOS bank is reached through its own index/data pair above the RTC's.
constexpr UINT16 EXTENDED_CMOS_INDEX_PORT = 0x72;
constexpr UINT16 EXTENDED_CMOS_DATA_PORT = 0x73;
constexpr UINT8 PLATFORM_MODE_INDEX = 0x6B;
constexpr UINT8 PLATFORM_MODE_MARK = 0x01;

// The data port reaches whichever byte the index port selected last, so the index has to be
// written before every access.
UINT8 ReadPlatformModeByte() {
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, PLATFORM_MODE_INDEX);
  return IoRead8(EXTENDED_CMOS_DATA_PORT);
}

VOID WritePlatformModeByte(UINT8 Value) {
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, PLATFORM_MODE_INDEX);
  IoWrite8(EXTENDED_CMOS_DATA_PORT, Value);
}

VOID CheckReadsBack(const VariablePreset &Preset, CheckOutcome *Outcome) {
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocateZeroPool(Preset.Size + 1)));
  if (!Data) {
    Fail(Outcome, u"no pool to read %s back", Preset.Name);
    return;
  }
  // One byte of room more than was written: a firmware that kept more would answer with it.
  UINTN Size = Preset.Size + 1;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(Preset.Name, Preset.Guid, &Attributes, &Size, Data.get());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, Preset.Name, Status);
    return;
  }
  // Size is compared first, so CompareMem runs only over bytes the preset really has. For a 4-byte
  // preset, a variable holding 5 bytes fails here, while a longer one already failed above with
  // EFI_BUFFER_TOO_SMALL.
  if (Size != Preset.Size || CompareMem(Data.get(), Preset.Data, Size) != 0 || Attributes != PRESET_ATTRIBUTES) {
    Fail(Outcome, u"%s reads back %lu bytes, attributes 0x%x", Preset.Name, Size, Attributes);
  }
}

} // namespace

VOID CheckVariablesPreset(const RunnerContext &Context, const VOID *Presets, CheckOutcome *Outcome) {
  (VOID) Context;
  auto *List = static_cast<const VariablePresets *>(Presets);
  // CheckReadsBack reports only through Outcome, so the loop looks there before it writes the next
  // variable.
  for (UINTN Index = 0; Index < List->Count && !Outcome->Failed; Index++) {
    const VariablePreset &Preset = List->Entries[Index];
    // SetVariable takes a size of zero as a deletion, so a preset needs at least one byte of data
    // to pass.
    EFI_STATUS Status = gRT->SetVariable(Preset.Name, Preset.Guid, PRESET_ATTRIBUTES, Preset.Size, Preset.Data);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, Preset.Name, Status);
      return;
    }
    CheckReadsBack(Preset, Outcome);
  }
}

VOID CheckVariablesAbsent(const RunnerContext &Context, const VOID *Presets, CheckOutcome *Outcome) {
  (VOID) Context;
  auto *List = static_cast<const VariablePresets *>(Presets);
  for (UINTN Index = 0; Index < List->Count; Index++) {
    const VariablePreset &Preset = List->Entries[Index];
    UINT8 Probe = 0;
    UINTN Size = 0;
    // With no room offered, an existing variable answers EFI_BUFFER_TOO_SMALL, which shows that it
    // exists without reading its data. Any status but EFI_NOT_FOUND fails the check.
    EFI_STATUS Status = gRT->GetVariable(Preset.Name, Preset.Guid, nullptr, &Size, &Probe);
    if (Status != EFI_NOT_FOUND) {
      FailStatus(Outcome, Preset.Name, Status);
      return;
    }
  }
}

VOID CheckPlatformModeMarkSet(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  UINT8 Before = ReadPlatformModeByte();
  WritePlatformModeByte(static_cast<UINT8>(Before | PLATFORM_MODE_MARK));
  UINT8 After = ReadPlatformModeByte();
  // Both values go to the log: on a board whose upper bank is missing the port floats high and
  // the mark reads set whatever is written.
  PrintRunnerLine(u"CMOS 0x%02x read 0x%02x, 0x%02x after setting bit 0", PLATFORM_MODE_INDEX, Before, After);
  // A byte of 0x40 should come back as 0x41: bit 0 set, and 0x40 on both sides of the second
  // comparison, whose mask works out to 0xFE.
  if ((After & PLATFORM_MODE_MARK) == 0) {
    Fail(Outcome, u"bit 0 reads clear after being set (byte 0x%02x)", After);
  } else if ((After & ~PLATFORM_MODE_MARK & 0xFF) != (Before & ~PLATFORM_MODE_MARK & 0xFF)) {
    Fail(Outcome, u"the other bits changed: 0x%02x became 0x%02x", Before, After);
  }
}
