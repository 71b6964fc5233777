/*
 * Reaches a byte of extended CMOS in two steps: its index goes to port 0x72, then the byte moves
 * through port 0x73.
 */
#include "ExtendedCmos.h"

#include "platform/lib/Io.h"

namespace {

constexpr UINT16 EXTENDED_CMOS_INDEX_PORT = 0x72;
constexpr UINT16 EXTENDED_CMOS_DATA_PORT = 0x73;

} // namespace

UINT8 ReadExtendedCmos(UINT8 Index) {
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, Index);
  return IoRead8(EXTENDED_CMOS_DATA_PORT);
}

VOID WriteExtendedCmos(UINT8 Index, UINT8 Value) {
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, Index);
  IoWrite8(EXTENDED_CMOS_DATA_PORT, Value);
}
