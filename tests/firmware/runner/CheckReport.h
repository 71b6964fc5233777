// The runner's lines on the console. OVMF mirrors ConOut to the serial port, and run-ovmf reads
// the serial log, so every line has a fixed form a script can match:
//   CHECK <name> PASS
//   CHECK <name> FAIL <why>
//   RUNNER <word>...
#pragma once

#include "platform/uefi/Base.h"

// The outcome a check fills in; it starts as a pass, and the first failure's text is kept.
struct CheckOutcome {
  BOOLEAN Failed;
  CHAR16 Why[160];
};

// Records a failure with a formatted reason, unless an earlier failure was already recorded.
VOID Fail(CheckOutcome *Outcome, const CHAR16 *Format, ...);
// A failure that names a status: "<what>: <status name or hex>".
VOID FailStatus(CheckOutcome *Outcome, const CHAR16 *What, EFI_STATUS Status);

VOID PrintCheckLine(const CHAR16 *Name, const CheckOutcome *Outcome);
VOID PrintRunnerLine(const CHAR16 *Format, ...);
