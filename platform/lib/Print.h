// Formatted print into a caller's buffer.
//
// Conversions: %s (UTF-16 string), %a (8-bit string), %c (UTF-16 character), %d and %u (32-bit,
// %ld/%lu 64-bit), %x (32-bit, lower-case hexadecimal), %lx (64-bit, lower case), %X and %lX
// (upper case), %p (pointer, lower case, all 16 digits unless a width is given), %% (a percent
// sign). A width and a zero flag may stand before the conversion ("%08lx", "%04X", "%3d"); a null
// string prints as "(null)". Anything else after a percent sign is printed as written and takes
// no argument. The 8-bit variants keep the low 8 bits of UTF-16 text and characters. The output
// is always terminated; text that does not fit is cut.
#pragma once

#include <stdarg.h>

#include "platform/uefi/Base.h"

// BufferSize is in bytes. Returns the characters written, without the terminator; 0 when the
// buffer cannot hold even the terminator.
UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker);
UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker);

// A new pool string holding the formatted text; null on failure or when the text would exceed
// SAFE_STRING_MAX characters.
CHAR16 *CatSPrint(const CHAR16 *Format, ...);
