// The public key that verifies "recovery.sig", filled once per recovery run from the agent
// settings and kept until the platform resets.
#pragma once

#include "ManifestCandidates.h"
#include "ManifestSignature.h"

// AGENT_SIGNING_KEY_SIZE bytes of pool, or null until the recovery run has loaded it; no manifest
// can be verified before then.
extern UINT8 *AgentSigningKey;

// Copies AGENT_SIGNING_KEY_SIZE bytes from Key into AgentSigningKey, allocating it on first use.
[[nodiscard]] EFI_STATUS LoadAgentSigningKey(const UINT8 *Key);

// Verifies the manifest against AgentSigningKey and files it as a candidate of SourceKind. On
// success the candidate owns both buffers; on failure the caller keeps and frees them.
// EFI_INVALID_PARAMETER for a missing buffer or before the key is loaded;
// RECOVERY_MANIFEST_SIGNATURE_BAD when the signature fails; otherwise AddManifestCandidate's status.
[[nodiscard]] EFI_STATUS AddVerifiedManifest(UINT8 *Manifest, UINTN ManifestSize, UINT8 *Signature, UINTN SignatureSize,
                                             RecoverySourceKind SourceKind);
