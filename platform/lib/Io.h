// Hardware access. In the firmware build these are the port and memory instructions; on the host
// they reach the simulator's device models.
#pragma once

#include "platform/uefi/Base.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);
VOID MmioWrite64(UINTN Address, UINT64 Value);

// The processor's time-stamp counter; on the host the simulator's virtual clock, which it
// advances as simulated time passes.
UINT64 ReadTimeStampCounter();
