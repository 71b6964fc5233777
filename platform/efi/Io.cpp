// Port and memory-mapped access as the processor does it. Memory-mapped accesses go through
// volatile pointers so the compiler neither merges nor drops them.
#include "platform/lib/Io.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  // The "a" constraint places the result in AL, AX or EAX according to the operand width. "Nd"
  // lets the port be an immediate from 0 to 255 or else sit in DX. Volatile keeps a read whose
  // value is unused, since reading a port can itself change the device.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
// AT&T operand order puts the source first, so the value precedes the port here, the reverse of
// the reads.
VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

UINT8 MmioRead8(UINTN Address) { return *reinterpret_cast<volatile UINT8 *>(Address); }
UINT16 MmioRead16(UINTN Address) { return *reinterpret_cast<volatile UINT16 *>(Address); }
UINT32 MmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }
UINT64 MmioRead64(UINTN Address) { return *reinterpret_cast<volatile UINT64 *>(Address); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { *reinterpret_cast<volatile UINT8 *>(Address) = Value; }
VOID MmioWrite16(UINTN Address, UINT16 Value) { *reinterpret_cast<volatile UINT16 *>(Address) = Value; }
VOID MmioWrite32(UINTN Address, UINT32 Value) { *reinterpret_cast<volatile UINT32 *>(Address) = Value; }
VOID MmioWrite64(UINTN Address, UINT64 Value) { *reinterpret_cast<volatile UINT64 *>(Address) = Value; }

UINT64 ReadTimeStampCounter() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  // RDTSC returns its upper half in EDX and its lower half in EAX. High is widened before the
  // shift because shifting a 32-bit value by 32 is undefined; High 1 and Low 5 give 0x100000005.
  return (static_cast<UINT64>(High) << 32) | Low;
}
