/*
 * Keeps a fixed table of manifest candidates sorted by agent version, highest first. Adding one
 * reads its version, walks the table for the first older entry, and inserts there, shifting the
 * rest down and freeing whatever falls off the end. Positions are passed between the functions as
 * candidate pointers and looked up again in the shared table, so a pointer is only good while its
 * candidate is still filed.
 */
#include "ManifestCandidates.h"

#include "AgentVersion.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"

IMAGE_STATE(RecoveryAcquire) constinit ManifestCandidate *ManifestCandidates[MANIFEST_CANDIDATE_SLOTS] = {};
IMAGE_STATE_REGISTER(RecoveryAcquire);

namespace {

// One past the last valid index, so it can never be mistaken for a real slot.
constexpr UINTN NO_SLOT = MANIFEST_CANDIDATE_SLOTS;
constexpr UINTN LAST_SLOT = MANIFEST_CANDIDATE_SLOTS - 1;

// The first slot holding Candidate; with a null Candidate, the first empty slot.
UINTN FindSlot(const ManifestCandidate *Candidate) {
  for (UINTN Slot = 0; Slot < MANIFEST_CANDIDATE_SLOTS; Slot++) {
    if (ManifestCandidates[Slot] == Candidate) {
      return Slot;
    }
  }
  return NO_SLOT;
}

// Nothing else refers to a candidate that has left the table, and it owns its buffers.
VOID ReleaseCandidate(ManifestCandidate *Candidate) {
  if (Candidate != nullptr) {
    FreePool(Candidate->Manifest);
    FreePool(Candidate->Signature);
    FreePool(Candidate);
  }
}

// The first candidate whose version is below Version, or null when the new one belongs at the
// end. A walk past the last slot means the table has no room for it.
EFI_STATUS FindInsertionPoint(UINT16 Version, ManifestCandidate **Before) {
  ManifestCandidate *Current = ManifestCandidates[0];
  // The <= steps past equal versions, which keeps the earlier one ahead. With 9, 7, 5, 3 filed, a
  // new 6 stops at 5 and will push out 3; a new 3 walks off the last slot and is refused.
  while (Current != nullptr && Version <= Current->AgentVersion) {
    EFI_STATUS Status = NextManifestCandidate(&Current);
    // NextManifestCandidate has already set Current to null here, and a null Before means append.
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("FindInsertionPoint", Status);
      return Status;
    }
  }
  *Before = Current;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS AddManifestCandidate(UINT8 *Manifest, UINTN ManifestSize, RecoverySourceKind SourceKind, UINT8 *Signature,
                                UINTN SignatureSize) {
  if (Manifest == nullptr) {
    TRACE_FAILURE("AddManifestCandidate", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Version = 0;
  EFI_STATUS Status = ReadAgentVersion(Manifest, ManifestSize, &Version);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddManifestCandidate", Status);
    return Status;
  }
  ManifestCandidate *Before = nullptr;
  Status = FindInsertionPoint(Version, &Before);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddManifestCandidate", Status);
    return Status;
  }
  // This owner frees only the candidate structure, not the buffers it points to, so on a failed
  // insert the caller still holds both.
  PoolPtr<ManifestCandidate> Candidate = AllocateZeroed<ManifestCandidate>();
  if (!Candidate) {
    TRACE_FAILURE("AddManifestCandidate", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  *Candidate.get() = {SourceKind, Manifest, ManifestSize, Version, Signature, SignatureSize};
  // Ownership moves to the table only on success; the release that follows keeps the filed
  // candidate from being freed on return.
  Status = InsertManifestCandidate(Before, Candidate.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddManifestCandidate", Status);
    return Status;
  }
  (VOID) Candidate.release();
  return EFI_SUCCESS;
}

EFI_STATUS NextManifestCandidate(ManifestCandidate **Candidate) {
  if (Candidate == nullptr) {
    TRACE_FAILURE("NextManifestCandidate", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (*Candidate == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN Slot = FindSlot(*Candidate);
  // The pointer is no longer in the table, for example because its candidate was pushed out.
  if (Slot == NO_SLOT) {
    *Candidate = nullptr;
    return EFI_NOT_FOUND;
  }
  if (Slot == LAST_SLOT) {
    *Candidate = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  *Candidate = ManifestCandidates[Slot + 1];
  return *Candidate == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS InsertManifestCandidate(ManifestCandidate *Before, ManifestCandidate *New) {
  if (New == nullptr) {
    TRACE_FAILURE("InsertManifestCandidate", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // With a null Before this looks for an empty slot, so appending to a full table fails without
  // pushing anything out.
  const UINTN Slot = FindSlot(Before);
  if (Slot == NO_SLOT) {
    TRACE_FAILURE("InsertManifestCandidate", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  // Saved before the shift overwrites it; null unless the table was full.
  ManifestCandidate *PushedOut = ManifestCandidates[LAST_SLOT];
  // Runs from the end down so each pointer is copied before its slot is overwritten. When Slot is
  // the last one, nothing moves and New simply replaces the old entry.
  for (UINTN Index = LAST_SLOT; Index > Slot; Index--) {
    ManifestCandidates[Index] = ManifestCandidates[Index - 1];
  }
  ManifestCandidates[Slot] = New;
  ReleaseCandidate(PushedOut);
  return EFI_SUCCESS;
}
