// One line of a manifest - digest, path, size - read through the firmware's regular-expression
// service from the converted manifest text.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINTN MANIFEST_DIGEST_SIZE = 32;

// The digest, one or more blanks, the path, one or more blanks, the size, and any run of blanks
// and line ends. The last bracket holds a real line feed and carriage return, so the run after the
// size swallows CR LF line ends and empty lines with the record before them.
inline constexpr CHAR16 ManifestRecordPattern[] =
    u"([[:xdigit:]]+)[[:blank:]]+([[:word:].\\/\\\\_-]+)[[:blank:]]+([[:digit:]]+)[[:blank:]\n\r]*";
static_assert(ArrayCount(ManifestRecordPattern) - 1 == 87);

struct ManifestRecord {
  UINT8 Digest[MANIFEST_DIGEST_SIZE]; // bytes the digest text does not reach stay zero
  CHAR16 *Path;                       // pool string, exactly as written; the caller frees it
  UINT64 Size;                        // saturates at 0xFFFFFFFFFFFFFFFF
};

// Searches Text (up to its terminator) for the next record. Record is zeroed first; on success it
// is filled and Consumed receives the characters from Text to the end of the match, so the next
// search starts right after this record even when lines that are not records came before it.
// EFI_NOT_FOUND when no record follows; the regular-expression service's locate or match status
// when it fails, and EFI_PROTOCOL_ERROR when its captures do not lie inside the text;
// EFI_BUFFER_TOO_SMALL for a digest of more than 64 digits; EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS ReadManifestRecord(const CHAR16 *Text, ManifestRecord *Record, UINTN *Consumed);
