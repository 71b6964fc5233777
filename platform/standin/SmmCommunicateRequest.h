// What the SMM side accepts of a Communicate call, shared by the simulator's SMM service and the
// firmware stand-in so a driver gets the same answers in both worlds.
#pragma once

#include "platform/pi/SmmCommunication.h"

// Checks CommBuffer and CommSize and gives the size of the message buffer. A given size that
// cannot hold the header leaves the SMM side nothing to dispatch on (and reading the header would
// run past the caller's buffer): EFI_INVALID_PARAMETER. Without a size, the header's own length
// says how long the buffer is, and one that overflows is EFI_BAD_BUFFER_SIZE.
[[nodiscard]] EFI_STATUS CheckSmmCommunicateRequest(const VOID *CommBuffer, const UINTN *CommSize, UINTN *BufferSize);
