// Port and memory-mapped access of the host build: every access reaches the live simulator's
// device models instead of the machine running the tests.
#include "platform/lib/Io.h"

#include "Simulator.h"

namespace {

sim::IoSpace &Io() { return sim::Simulator::Current().Io; }

} // namespace

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(Io().ReadPort(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(Io().ReadPort(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return Io().ReadPort(Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { Io().WritePort(Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { Io().WritePort(Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { Io().WritePort(Port, 4, Value); }

UINT8 MmioRead8(UINTN Address) { return static_cast<UINT8>(Io().ReadMmio(Address, 1)); }
UINT16 MmioRead16(UINTN Address) { return static_cast<UINT16>(Io().ReadMmio(Address, 2)); }
UINT32 MmioRead32(UINTN Address) { return static_cast<UINT32>(Io().ReadMmio(Address, 4)); }
UINT64 MmioRead64(UINTN Address) { return Io().ReadMmio(Address, 8); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { Io().WriteMmio(Address, 1, Value); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { Io().WriteMmio(Address, 2, Value); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { Io().WriteMmio(Address, 4, Value); }
VOID MmioWrite64(UINTN Address, UINT64 Value) { Io().WriteMmio(Address, 8, Value); }

// The virtual clock counts 100-nanosecond ticks: a time-stamp counter of 10 MHz.
UINT64 ReadTimeStampCounter() { return sim::Simulator::Current().Boot().Events.Now(); }
