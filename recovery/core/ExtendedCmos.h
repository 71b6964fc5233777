// The byte of extended CMOS in which the platform keeps its mode mark (bit 0), reached through the
// extended index/data port pair.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINT8 PLATFORM_MODE_CMOS_INDEX = 0x6B;
inline constexpr UINT8 PLATFORM_MODE_CMOS_BIT = 0x01;

UINT8 ReadExtendedCmos(UINT8 Index);
VOID WriteExtendedCmos(UINT8 Index, UINT8 Value);
