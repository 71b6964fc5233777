// One line for every step that fails, naming the step and its status, so that a recovery that
// stopped on a real board can be told apart from one that was refused by policy. Release images
// compile the calls out entirely (no code, no strings); the firmware-debug build writes them to the
// serial port the firmware's own console uses; on the host the simulator keeps them in its
// timeline, where a test can see why a path ended.
#pragma once

#include "platform/uefi/Base.h"

#if defined(EFI_HOST_BUILD) || defined(KX_DEBUG_TRACE)
#define KX_TRACE_ENABLED 1
#else
#define KX_TRACE_ENABLED 0
#endif

#if defined(__FILE_NAME__)
#define KX_TRACE_FILE __FILE_NAME__
#else
#define KX_TRACE_FILE __FILE__
#endif

#if KX_TRACE_ENABLED
// Writes "TRACE <Step>: <status> (<file>:<line>)". Step is a short literal naming the failed step.
VOID DebugTraceFailure(const CHAR8 *Step, EFI_STATUS Status, const CHAR8 *File, UINT32 Line);
#define TRACE_FAILURE(Step, Status) DebugTraceFailure((Step), (Status), KX_TRACE_FILE, __LINE__)
#else
// Both arguments stay named, unevaluated, so a step name passed in as a parameter is not unused.
#define TRACE_FAILURE(Step, Status)                                                                                    \
  do {                                                                                                                 \
    (VOID)sizeof(Step);                                                                                                \
    (VOID)sizeof(Status);                                                                                              \
  } while (0)
#endif

// The name of a UEFI status ("EFI_NOT_FOUND") or null for one without a name.
const CHAR8 *EfiStatusName(EFI_STATUS Status);

#if defined(EFI_HOST_BUILD)
// Where the host build sends trace lines: the simulator sets it while it is live; with no sink
// the line goes nowhere.
using DebugTraceSink = VOID (*)(const CHAR8 *Line);
VOID SetDebugTraceSink(DebugTraceSink Sink);
#endif
