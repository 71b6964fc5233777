// The message the recovery driver exchanges with the platform firmware's SMM service, and the
// record that every function code carries.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID RECOVERY_SMM_HANDLER_GUID = {
    0x67511ba8, 0x5a25, 0x4bba, {0xac, 0x59, 0xf0, 0x0f, 0xeb, 0x85, 0xdf, 0xfa}};

#pragma pack(push, 1)
struct FirmwareMessage {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength; // what follows the communicate header: always 24
  UINT64 DataAddress;   // the claimed copy of the data, or 0
  UINT32 DataSize;      // the handler may change it to say how much it answered
  UINT8 FunctionCode;
  UINT8 Reserved[3];
  EFI_STATUS ReturnStatus; // preset to EFI_NOT_FOUND; the handler stores its status
};
static_assert(sizeof(FirmwareMessage) == 48);
static_assert(offsetof(FirmwareMessage, MessageLength) == 16);
static_assert(offsetof(FirmwareMessage, DataAddress) == 24);
static_assert(offsetof(FirmwareMessage, DataSize) == 32);
static_assert(offsetof(FirmwareMessage, FunctionCode) == 36);
static_assert(offsetof(FirmwareMessage, ReturnStatus) == 40);

inline constexpr UINT64 FIRMWARE_MESSAGE_LENGTH = sizeof(FirmwareMessage) - offsetof(FirmwareMessage, DataAddress);

struct RecoveryEventRecord {
  UINT8 RecoveryRequestData[32];
  UINT8 TriggerKind;
  UINT32 SourceKind;  // unaligned
  UINT8 ResetRequest; // set by the handler when it wants the platform reset
  UINT8 ArmedMarkerMissing;
};
static_assert(sizeof(RecoveryEventRecord) == 39);
static_assert(offsetof(RecoveryEventRecord, TriggerKind) == 32);
static_assert(offsetof(RecoveryEventRecord, SourceKind) == 33);
static_assert(offsetof(RecoveryEventRecord, ResetRequest) == 37);
static_assert(offsetof(RecoveryEventRecord, ArmedMarkerMissing) == 38);
#pragma pack(pop)

// Function codes the recovery driver sends; each carries a RecoveryEventRecord.
inline constexpr UINT8 FIRMWARE_FETCH_REQUEST_DATA = 4;
inline constexpr UINT8 FIRMWARE_RECOVERY_REQUESTED = 5;
inline constexpr UINT8 FIRMWARE_RECOVERY_RUN_STARTED = 6;
inline constexpr UINT8 FIRMWARE_RECOVERY_CANCELLED = 7;
inline constexpr UINT8 FIRMWARE_RECOVERY_RUN_ENDED = 8;

// Sends FunctionCode with Data (Size bytes, both given or both absent). The data travels in a
// claimed region buffer; on success up to Size bytes of the handler's answer are copied back and
// *Size becomes the size the handler reported, which it also does on EFI_BUFFER_TOO_SMALL.
// Returns what the handler stored, EFI_NOT_FOUND when no SMM service answered.
[[nodiscard]] EFI_STATUS SendFirmwareMessage(UINT8 FunctionCode, VOID *Data, UINTN *Size);
