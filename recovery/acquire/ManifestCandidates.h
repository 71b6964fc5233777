// The verified manifests of one recovery run, newest agent first: the run stages the head and
// falls back along the table.
#pragma once

#include "platform/uefi/Base.h"

enum RecoverySourceKind : UINT32 {
  SourceNetwork = 0,
  SourceEmbeddedDevice = 1,
  SourceLocalDrive = 3,
};

// One verified manifest and the signature that vouched for it, both exactly as fetched and owned
// by the candidate: the staging step writes them to the RAM disk and parses the records from the
// candidate's own manifest buffer.
struct ManifestCandidate {
  RecoverySourceKind SourceKind; // where the manifest and the files it lists come from
  UINT8 *Manifest;
  UINT64 ManifestSize;
  UINT16 AgentVersion; // 0 when the manifest names none
  UINT8 *Signature;
  UINT64 SignatureSize;
};

inline constexpr UINTN MANIFEST_CANDIDATE_SLOTS = 4;

// Slot 0 is the head; empty slots are null and only follow filled ones. Ordered by AgentVersion,
// highest first; of equal versions the one added first stays ahead.
extern ManifestCandidate *ManifestCandidates[MANIFEST_CANDIDATE_SLOTS];

// Reads the manifest's agent version and files a new candidate in order. On success the candidate
// owns both buffers (pool); on failure the caller keeps them. EFI_INVALID_PARAMETER for a missing
// manifest or one shorter than MANIFEST_MINIMUM_SIZE; EFI_OUT_OF_RESOURCES when the table is full
// of versions at least as new, or when pool runs out.
[[nodiscard]] EFI_STATUS AddManifestCandidate(UINT8 *Manifest, UINTN ManifestSize, RecoverySourceKind SourceKind,
                                              UINT8 *Signature, UINTN SignatureSize);

// Moves *Candidate to the candidate in the next slot. EFI_NOT_FOUND for a null or unknown
// candidate or an empty next slot, EFI_OUT_OF_RESOURCES after the last slot; both leave null.
[[nodiscard]] EFI_STATUS NextManifestCandidate(ManifestCandidate **Candidate);

// Puts New in the slot of Before (the first empty slot when Before is null), moving the later
// candidates one slot down. A candidate pushed out of the last slot is released with its buffers.
// EFI_INVALID_PARAMETER for a null New; EFI_NOT_FOUND when there is no such slot.
[[nodiscard]] EFI_STATUS InsertManifestCandidate(ManifestCandidate *Before, ManifestCandidate *New);
