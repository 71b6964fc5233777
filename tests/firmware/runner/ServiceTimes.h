// Where a driver's entry spends its time in real firmware: the runner puts counting wrappers in
// front of the boot, runtime and HII services an entry calls, starts the driver, and takes them
// out again. Only the outermost call is timed, so a service that calls another (the HII database
// allocating pool) is charged once, to the service the driver called. With a caller set, only the
// calls made from that image's code count: those the firmware's own drivers make while the image
// starts (the connect that follows the entry, notifications) are left to other figures.
#pragma once

#include "platform/uefi/Base.h"

struct ServiceTime {
  const CHAR16 *Name;
  UINT64 Calls;
  UINT64 Cycles;
};

// Installs the wrappers and clears the figures. FALSE when they are in place already.
BOOLEAN StartServiceTimes();
// From now on only calls whose return address lies in the Size bytes at Start are timed (none with
// Size 0), until StartServiceTimes times every caller again.
VOID SetServiceCaller(const VOID *Start, UINTN Size);
// Takes the wrappers out; the figures stay readable.
VOID StopServiceTimes();
// The figures since StartServiceTimes, one per wrapped service, in a fixed order.
const ServiceTime *ServiceTimes(UINTN *Count);

// The time-stamp counter: under emulation it follows the host's clock.
UINT64 ReadTimeStamp();
