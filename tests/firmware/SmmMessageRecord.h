// What the platform stand-in saw of the SMM messages sent to it. Real firmware has no SMM world
// behind the stand-in's Communicate, so nothing answers a message; instead the stand-in keeps the
// facts of the last one here, and the runner reads them to check what a driver sent.
//
// The record is published as a protocol of its own on the stand-in's handle. It holds data only:
// the runner reads it in place, and the stand-in is the only writer.
#pragma once

#include "platform/Base.h"

inline constexpr EFI_GUID KX_SMM_MESSAGE_RECORD_PROTOCOL_GUID = {
    0x378d0b17, 0x62c4, 0x432e, {0x9d, 0x73, 0xb7, 0xa7, 0x38, 0x5c, 0x50, 0x88}};

inline constexpr UINT32 KX_SMM_MESSAGE_RECORD_REVISION = 1;

struct KX_SMM_MESSAGE_RECORD_PROTOCOL {
  UINT32 Revision;
  UINT32 MessageCount;       // messages accepted since the stand-in started
  EFI_GUID LastHeaderGuid;   // header GUID of the last message
  UINT64 LastMessageLength;  // the MessageLength field of its header
  UINT64 LastCommSize;       // *CommSize as the caller passed it; 0 when it passed none
  UINT64 LastBufferAddress;  // where the message lay
  BOOLEAN LastBufferInRegion; // the message lay wholly inside one entry of the region table
};
