/*
 * Works out how many bytes a Communicate buffer spans, from the caller's size if given, otherwise
 * from the header's message length.
 */
#include "SmmCommunicateRequest.h"

EFI_STATUS CheckSmmCommunicateRequest(const VOID *CommBuffer, const UINTN *CommSize, UINTN *BufferSize) {
  constexpr UINTN HEADER_BYTES = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);
  if (CommBuffer == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (CommSize != nullptr) {
    if (*CommSize < HEADER_BYTES) {
      return EFI_INVALID_PARAMETER;
    }
    *BufferSize = *CommSize;
    return EFI_SUCCESS;
  }
  const auto *Header = static_cast<const EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer);
  // Compares against the remaining room before adding, so the sum below cannot wrap.
  if (Header->MessageLength > ~static_cast<UINTN>(0) - HEADER_BYTES) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *BufferSize = HEADER_BYTES + Header->MessageLength;
  return EFI_SUCCESS;
}
