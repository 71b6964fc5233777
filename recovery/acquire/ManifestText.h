// The manifest as text: the raw bytes a source delivered, widened to the UTF-16 string the record
// parser searches, and the step over its header line.
#pragma once

#include "platform/uefi/Base.h"

// Manifests of this size or more are refused: the widened text and its terminator must stay within
// the safe-string limit.
inline constexpr UINTN MANIFEST_SIZE_LIMIT = 1000000;
// Anything shorter cannot hold a version header and is refused as a whole.
inline constexpr UINTN MANIFEST_MINIMUM_SIZE = 16;

// Text receives ManifestSize + 1 characters (TextSize, in bytes, is ManifestSize * 2 + 2 or more);
// a NUL byte in the manifest ends the text there.
[[nodiscard]] EFI_STATUS ConvertManifestToText(const UINT8 *Manifest, UINTN ManifestSize, CHAR16 *Text, UINTN TextSize);

// RecordStart receives the index just after the first line feed within the first TextLength
// characters (or up to the terminator); EFI_INVALID_PARAMETER when there is none.
[[nodiscard]] EFI_STATUS SkipManifestHeader(const CHAR16 *Text, UINTN TextLength, UINTN *RecordStart);
