// Hexadecimal text to bytes, most significant nibble first: how a manifest writes a file's digest.
#pragma once

#include "platform/uefi/Base.h"

// Decodes the leading run of hexadecimal digits of HexText (either letter case). ByteCount holds
// the capacity of Bytes in and the bytes produced out; when the run needs more than the capacity,
// ByteCount receives the count needed, Bytes is left untouched and the result is
// EFI_BUFFER_TOO_SMALL. An odd run leaves the last byte with its high nibble only.
[[nodiscard]] EFI_STATUS HexTextToBytes(UINT8 *Bytes, UINTN *ByteCount, const CHAR16 *HexText);
