// The numbered options of a download service stand-in, kept the way the service's contract passes
// them: numbers by pointer, texts as the text itself, a text handed back as a pointer to the
// stand-in's own copy. Every stand-in of the download service stores its options through these.
#pragma once

#include "platform/services/RecoveryDownload.h"

inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_COUNT = 24;     // options 0-23
inline constexpr UINTN RECOVERY_DOWNLOAD_TEXT_OPTION_MAX = 128; // including the NUL

struct RecoveryDownloadOptionValue {
  BOOLEAN Set;
  UINT64 Number;                                 // numeric options
  CHAR8 Text[RECOVERY_DOWNLOAD_TEXT_OPTION_MAX]; // text options
};

// SetOption's answer for Option of Slots (RECOVERY_DOWNLOAD_OPTION_COUNT entries): EFI_UNSUPPORTED
// for an option the contract does not list, EFI_BAD_BUFFER_SIZE for a text that does not fit.
[[nodiscard]] EFI_STATUS StoreDownloadOption(RecoveryDownloadOptionValue *Slots, UINTN Option, const VOID *Value);
// GetOption's answer: EFI_UNSUPPORTED as above, EFI_NOT_FOUND for an option never set.
[[nodiscard]] EFI_STATUS LoadDownloadOption(const RecoveryDownloadOptionValue *Slots, UINTN Option, VOID *Value);
