// New pool records for the dialog services, zeroed except for what the driver gives them.
#pragma once

#include "platform/services/DialogServices.h"
#include "platform/lib/Owners.h"

// Null when the pool is exhausted. The record points at Text; it does not copy it.
PoolPtr<DialogLine> NewDialogLine(const CHAR16 *Text);
PoolPtr<DialogOption> NewDialogOption(const CHAR16 *Text, UINT64 Value);
