/*
 * Carries a function code and optional data to the SMM service and brings its answer back.
 * SendFirmwareMessage checks the arguments and releases the region buffers, while ExchangeMessage
 * claims and fills them, so the one release also covers its early returns. The message holds the
 * address of the claimed copy, not that of the caller's buffer.
 */
#include "FirmwareMessage.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/SmmChannel.h"
#include "platform/lib/Memory.h"

namespace {

constexpr UINTN MAX_MESSAGE_DATA = 0xFFFFFFFF; // DataSize is a 32-bit field

// Relies on its caller for the argument rules: Data and Size are both given or both null, and
// *Size is neither 0 nor above 32 bits.
EFI_STATUS ExchangeMessage(UINT8 FunctionCode, VOID *Data, UINTN *Size) {
  VOID *MessageBuffer = nullptr;
  EFI_STATUS Status = ClaimRegionBuffer(sizeof(FirmwareMessage), &MessageBuffer);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ExchangeMessage", Status);
    return Status;
  }
  VOID *DataBuffer = nullptr;
  if (Data != nullptr) {
    Status = ClaimRegionBuffer(*Size, &DataBuffer);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("ExchangeMessage", Status);
      return Status;
    }
    CopyMem(DataBuffer, Data, *Size);
  }

  auto *Message = static_cast<FirmwareMessage *>(MessageBuffer);
  Message->HeaderGuid = RECOVERY_SMM_HANDLER_GUID;
  Message->MessageLength = FIRMWARE_MESSAGE_LENGTH;
  Message->DataAddress = reinterpret_cast<UINTN>(DataBuffer);
  Message->DataSize = Data != nullptr ? static_cast<UINT32>(*Size) : 0;
  Message->FunctionCode = FunctionCode;
  Message->ReturnStatus = EFI_NOT_FOUND;

  // Only the handler's answer counts: without an SMM service the preset EFI_NOT_FOUND stands.
  (VOID) CommunicateRegionMessage(Message, sizeof(FirmwareMessage));

  EFI_STATUS Result = Message->ReturnStatus;
  // After 39 bytes sent and a reported size of 50, 39 are copied back and *Size becomes 50.
  // Statuses other than the two handled here leave the caller's data and size alone.
  if (Size != nullptr) {
    if (Result == EFI_SUCCESS) {
      // Copied from our own buffer, never from an address the handler may have rewritten.
      CopyMem(Data, DataBuffer, Min<UINTN>(*Size, Message->DataSize));
      *Size = Message->DataSize;
    } else if (Result == EFI_BUFFER_TOO_SMALL) {
      *Size = Message->DataSize;
    }
  }
  return Result;
}

} // namespace

EFI_STATUS SendFirmwareMessage(UINT8 FunctionCode, VOID *Data, UINTN *Size) {
  if ((Data != nullptr) != (Size != nullptr)) {
    TRACE_FAILURE("SendFirmwareMessage", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (Size != nullptr && (*Size == 0 || *Size > MAX_MESSAGE_DATA)) {
    TRACE_FAILURE("SendFirmwareMessage", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = ExchangeMessage(FunctionCode, Data, Size);
  // Released only now, since the answer was still being read from these buffers.
  ReleaseRegionBuffers();
  return Result;
}
