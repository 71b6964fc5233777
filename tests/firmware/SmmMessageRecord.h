// What the platform stand-in saw of the SMM messages sent to it. Real firmware has no SMM world
// behind the stand-in's Communicate, so nothing answers a message; instead the stand-in keeps the
// facts of the last one here, and what the recent ones told the firmware, and the runner reads
// them to check what a driver sent.
//
// The record is published as a protocol of its own on the stand-in's handle. It holds data only:
// the runner reads it in place, and the stand-in is the only writer.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID KX_SMM_MESSAGE_RECORD_PROTOCOL_GUID = {
    0x378d0b17, 0x62c4, 0x432e, {0x9d, 0x73, 0xb7, 0xa7, 0x38, 0x5c, 0x50, 0x88}};

inline constexpr UINT32 KX_SMM_MESSAGE_RECORD_REVISION = 2;

// How many of the latest messages the history keeps. A boot moment makes one or two messages; a
// reader that finds more than this since it last looked knows it has lost some.
inline constexpr UINT32 KX_SMM_MESSAGE_HISTORY_LENGTH = 8;

// What one message to the recovery driver's handler said. A message for another handler, or one
// too short to carry a function code, is kept with Understood clear and nothing else filled in.
struct KX_SMM_MESSAGE_FACTS {
  BOOLEAN Understood;         // the message was for the recovery handler and held a function code
  BOOLEAN CarriedEventRecord; // its data was a whole event record lying in the region
  UINT8 FunctionCode;
  UINT8 TriggerKind;        // of the event record, when it carried one
  UINT8 ArmedMarkerMissing; // likewise
  UINT8 Reserved[3];
  UINT32 DataSize; // as the message announced it; 0 without data
};

struct KX_SMM_MESSAGE_RECORD_PROTOCOL {
  UINT32 Revision;
  UINT32 MessageCount;        // messages accepted since the stand-in started
  EFI_GUID LastHeaderGuid;    // header GUID of the last message
  UINT64 LastMessageLength;   // the MessageLength field of its header
  UINT64 LastCommSize;        // *CommSize as the caller passed it; 0 when it passed none
  UINT64 LastBufferAddress;   // where the message lay
  BOOLEAN LastBufferInRegion; // the message lay wholly inside one entry of the region table
  // Message number N (counting from 1) is kept at History[(N - 1) % KX_SMM_MESSAGE_HISTORY_LENGTH].
  KX_SMM_MESSAGE_FACTS History[KX_SMM_MESSAGE_HISTORY_LENGTH];
  // The one field a reader writes: when set, messages to the recovery handler are answered with
  // EFI_SUCCESS as a present SMM handler would, so a scenario can let a requested recovery run.
  BOOLEAN AnswerRecoveryMessages;
};
