// The progress box shown while the recovery agent's files are fetched: a heading naming the
// source, a wait line with a small animation, the file being fetched with its percentage, and a
// progress bar. Every fetch hands DownloadProgress to its source as the progress callback.
#pragma once

#include "platform/uefi/Base.h"

// Kind of the current fetch, set before each one: 0 network, 1 embedded device, any other the
// local drive. It chooses the heading and the verb; 4 until the first fetch.
extern UINT32 DisplaySourceKind;

// The path of the file being fetched, as the manifest writes it (not the URL); shown by the
// progress box and by the failure screens. Null until the first fetch.
extern CHAR16 *CurrentFileName;

// Replaces CurrentFileName with a copy of Path. EFI_INVALID_PARAMETER for a missing path and
// EFI_OUT_OF_RESOURCES without memory, both leaving no name.
[[nodiscard]] EFI_STATUS SetCurrentFileName(const CHAR16 *Path);

// The progress callback: Done of Total bytes have arrived. It redraws only when a new second has
// begun or the percentage has changed, so that a source may call it as often as it likes. The
// status of building the box (a missing text, no memory); a missing or failing dialog service is
// not a failure. When Done reaches Total the cached texts go, so the next fetch shows its own
// source's heading.
EFI_STATUS EFIAPI DownloadProgress(UINT64 Total, UINT64 Done);
