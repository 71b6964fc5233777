/*
 * Keeps one pool copy of the agent's signing key and lets a manifest become a candidate only after
 * its signature has been checked with that key. LoadAgentSigningKey has to succeed first, because
 * AddVerifiedManifest refuses its arguments while the shared pointer is null.
 */
#include "AgentSigningKey.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"

IMAGE_STATE(RecoveryAcquire) constinit UINT8 *AgentSigningKey = nullptr;
IMAGE_STATE_REGISTER(RecoveryAcquire);

EFI_STATUS LoadAgentSigningKey(const UINT8 *Key) {
  if (Key == nullptr) {
    TRACE_FAILURE("LoadAgentSigningKey", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // A later load reuses the buffer, so the new key replaces the old bytes in place and the pointer
  // stays the same.
  if (AgentSigningKey == nullptr) {
    AgentSigningKey = static_cast<UINT8 *>(AllocatePool(AGENT_SIGNING_KEY_SIZE));
    if (AgentSigningKey == nullptr) {
      TRACE_FAILURE("LoadAgentSigningKey", EFI_OUT_OF_RESOURCES);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  CopyMem(AgentSigningKey, Key, AGENT_SIGNING_KEY_SIZE);
  return EFI_SUCCESS;
}

EFI_STATUS AddVerifiedManifest(UINT8 *Manifest, UINTN ManifestSize, UINT8 *Signature, UINTN SignatureSize,
                               RecoverySourceKind SourceKind) {
  if (Manifest == nullptr || Signature == nullptr || AgentSigningKey == nullptr) {
    TRACE_FAILURE("AddVerifiedManifest", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = VerifyManifestSignature(Manifest, ManifestSize, Signature, SignatureSize, AgentSigningKey);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddVerifiedManifest", Status);
    return Status;
  }
  return AddManifestCandidate(Manifest, ManifestSize, SourceKind, Signature, SignatureSize);
}
