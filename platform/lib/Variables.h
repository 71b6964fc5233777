// Reading UEFI variables whose size is not known in advance, and fixed-size records.
#pragma once

#include "platform/uefi/Base.h"

// Reads Name of Guid into a new pool buffer (*Buffer must be null on entry; the caller frees it).
// EFI_NOT_FOUND when the variable is missing or empty, EFI_OUT_OF_RESOURCES when no buffer can be
// had; any other failure of GetVariable is returned unchanged. On failure *Buffer stays null and
// *Size is 0, so callers can tell "absent" from "could not be read".
[[nodiscard]] EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size);

// ReadVariable under the UEFI global-variable GUID.
[[nodiscard]] EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, VOID **Buffer, UINTN *Size);

// Reads a variable that must hold exactly Size bytes into Record. A longer variable gives
// EFI_BUFFER_TOO_SMALL, a shorter one EFI_BAD_BUFFER_SIZE; Record is then zeroed.
[[nodiscard]] EFI_STATUS ReadFixedSizeVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Record, UINTN Size);

// The platform language ("PlatformLang") as a terminated pool string the caller frees, whatever
// the variable holds: it is copied into a buffer one byte longer than its data, so a value stored
// without its terminator (or cut short) is read only within what was stored. Null when it is not
// set or no buffer can be had.
CHAR8 *ReadPlatformLanguage();
