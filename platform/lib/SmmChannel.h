// The channel to the platform's SMM service. Messages and their data are placed in buffers of the
// SMM communication region the platform reserves below the SMM boundary, because the SMM side
// only trusts memory it has set aside itself; the buffers are handed out and taken back here.
//
// All three drivers link this library; each keeps its own copy of the protocol it found.
#pragma once

#include "platform/pi/SmmCommunication.h"

// Claims the first free region entry (from entry 1 on; entry 0 belongs to the platform) that can
// hold Size bytes, zeroes those bytes and returns the entry's buffer. A claimed entry carries
// Type 0 and Attribute (Size << 32) | 1 until the buffers are released and the next message
// hands the entries back.
[[nodiscard]] EFI_STATUS ClaimRegionBuffer(UINTN Size, VOID **Address);

// Zeroes and unmarks every claimed buffer.
VOID ReleaseRegionBuffers();

// Hands a message that lives in a claimed buffer to the SMM service, then marks every region
// entry free again whatever the outcome. Returns the status of finding the SMM Communication
// protocol; what the handler answered is in the message itself.
[[nodiscard]] EFI_STATUS CommunicateRegionMessage(VOID *Message, UINTN Size);
