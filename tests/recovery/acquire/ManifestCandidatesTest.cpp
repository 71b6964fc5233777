// The candidate table: order by agent version, the walk, insertion and what happens when it is full.
#include <gtest/gtest.h>

#include "CandidateTableFixture.h"
#include "recovery/acquire/ManifestText.h"

namespace {

using Entries = std::vector<std::pair<UINT16, RecoverySourceKind>>;

// Fills the shared table ManifestCandidates and checks its order, its limit of four slots, the
// walk from one candidate to the next and direct insertion. AddManifestCandidate reads the agent
// version from the manifest and places the candidate by it, newest first; the tests read the
// result through Table() or straight from the slots. Ownership follows the status: after a
// successful add the table holds the caller's pool buffers, after a refused one the caller must
// still free them.
class ManifestCandidatesTest : public CandidateTableTest {
protected:
  // Adds a manifest with the given header; the candidate owns the buffers from then on.
  EFI_STATUS Add(const std::string &Header, RecoverySourceKind Kind) {
    // A header such as agent_version=5 is 15 bytes, one short of the smallest manifest accepted;
    // the record line brings it above that.
    const std::string Manifest = Header + "\nd41d8cd98f00b204e9800998ecf8427e a.efi 1\n";
    UINT8 *Bytes = PoolCopy(Manifest);
    UINT8 *Signature = PoolCopy(std::string(256, 's'));
    const EFI_STATUS Status = AddManifestCandidate(Bytes, Manifest.size(), Kind, Signature, 256);
    // A refused add has not taken the buffers, so they are released here and a test may expect the
    // refusal without leaking.
    if (EFI_ERROR(Status)) {
      FreePool(Bytes);
      FreePool(Signature);
    }
    return Status;
  }
  EFI_STATUS AddVersion(UINT16 Version, RecoverySourceKind Kind) {
    return Add("agent_version=" + std::to_string(Version), Kind);
  }
};

// The 7 moves ahead of the first 5, and the second 5 goes behind it. The source kind is what tells
// the two equal versions apart.
TEST_F(ManifestCandidatesTest, NewestFirstAndEqualVersionsInTheOrderAdded) {
  ASSERT_EQ(AddVersion(5, SourceEmbeddedDevice), EFI_SUCCESS);
  ASSERT_EQ(AddVersion(7, SourceLocalDrive), EFI_SUCCESS);
  ASSERT_EQ(AddVersion(5, SourceNetwork), EFI_SUCCESS);
  EXPECT_EQ(Table(), (Entries{{7, SourceLocalDrive}, {5, SourceEmbeddedDevice}, {5, SourceNetwork}}));
}

// A header without a version counts as version 0 and is not refused. Version 1 therefore goes in
// front of the first such manifest, and the second one lands behind it.
TEST_F(ManifestCandidatesTest, ManifestWithoutVersionSortsLast) {
  ASSERT_EQ(Add("no version here", SourceEmbeddedDevice), EFI_SUCCESS);
  ASSERT_EQ(AddVersion(1, SourceLocalDrive), EFI_SUCCESS);
  ASSERT_EQ(Add("none either, again", SourceNetwork), EFI_SUCCESS);
  EXPECT_EQ(Table(), (Entries{{1, SourceLocalDrive}, {0, SourceEmbeddedDevice}, {0, SourceNetwork}}));
}

TEST_F(ManifestCandidatesTest, CandidateKeepsTheBuffersAsFetched) {
  const std::string Manifest = "agent_version=70000\nrest";
  UINT8 *Bytes = PoolCopy(Manifest);
  UINT8 *Signature = PoolCopy(std::string("sig"));
  ASSERT_EQ(AddManifestCandidate(Bytes, Manifest.size(), SourceLocalDrive, Signature, 3), EFI_SUCCESS);
  ManifestCandidate *Head = ManifestCandidates[0];
  ASSERT_NE(Head, nullptr);
  // Compares pointers, not contents: the candidate holds the very buffers passed in.
  EXPECT_EQ(Head->Manifest, Bytes);
  EXPECT_EQ(Head->ManifestSize, Manifest.size());
  EXPECT_EQ(Head->Signature, Signature);
  EXPECT_EQ(Head->SignatureSize, 3u);
  // The version keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(Head->AgentVersion, 4464);
  EXPECT_EQ(Head->SourceKind, SourceLocalDrive);
}

TEST_F(ManifestCandidatesTest, RefusesShortOrMissingManifest) {
  UINT8 *Bytes = PoolCopy(std::string("agent_version=1"));
  EXPECT_EQ(AddManifestCandidate(Bytes, MANIFEST_MINIMUM_SIZE - 1, SourceNetwork, nullptr, 0), EFI_INVALID_PARAMETER);
  // The size of 100 would be acceptable, so only the null pointer can cause the refusal.
  EXPECT_EQ(AddManifestCandidate(nullptr, 100, SourceNetwork, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Table().empty());
  FreePool(Bytes);
}

TEST_F(ManifestCandidatesTest, FullTableRefusesAnOlderOrEqualVersion) {
  for (UINT16 Version : {9, 8, 7, 6}) {
    ASSERT_EQ(AddVersion(Version, SourceNetwork), EFI_SUCCESS);
  }
  // An equal version belongs behind the existing 6, which would be a fifth place.
  EXPECT_EQ(AddVersion(6, SourceLocalDrive), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AddVersion(1, SourceLocalDrive), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Table(), (Entries{{9, SourceNetwork}, {8, SourceNetwork}, {7, SourceNetwork}, {6, SourceNetwork}}));
}

// The candidate pushed out of the last slot is released with its buffers; the leak check at the
// end of the test would report it otherwise.
TEST_F(ManifestCandidatesTest, NewerVersionIntoAFullTablePushesTheOldestOut) {
  for (UINT16 Version : {9, 7, 5, 3}) {
    ASSERT_EQ(AddVersion(Version, SourceNetwork), EFI_SUCCESS);
  }
  // The 6 takes the third slot, the 5 moves to the last one and the 3 drops out.
  ASSERT_EQ(AddVersion(6, SourceLocalDrive), EFI_SUCCESS);
  EXPECT_EQ(Table(), (Entries{{9, SourceNetwork}, {7, SourceNetwork}, {6, SourceLocalDrive}, {5, SourceNetwork}}));
}

TEST_F(ManifestCandidatesTest, FailedAllocationAddsNothingAndLeavesTheBuffersToTheCaller) {
  ASSERT_EQ(AddVersion(2, SourceNetwork), EFI_SUCCESS);
  const std::string Manifest = "agent_version=3\nrest";
  UINT8 *Bytes = PoolCopy(Manifest);
  // Armed after the copy above, so that the failure meets the add and not the test's own buffer.
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(AddManifestCandidate(Bytes, Manifest.size(), SourceLocalDrive, nullptr, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Table(), (Entries{{2, SourceNetwork}}));
  FreePool(Bytes);
}

// Prepares a table whose slot number Index holds version 10 - Index, so Fill(3) gives 10, 9, 8.
// Count can be at most 4, as a fifth, older version is refused.
class CandidateWalkTest : public ManifestCandidatesTest {
protected:
  void Fill(UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      ASSERT_EQ(AddVersion(static_cast<UINT16>(10 - Index), SourceNetwork), EFI_SUCCESS);
    }
  }
};

TEST_F(CandidateWalkTest, WalksEverySlotThenEndsWithNotFound) {
  Fill(3);
  ManifestCandidate *Current = ManifestCandidates[0];
  EXPECT_EQ(NextManifestCandidate(&Current), EFI_SUCCESS);
  EXPECT_EQ(Current, ManifestCandidates[1]);
  EXPECT_EQ(NextManifestCandidate(&Current), EFI_SUCCESS);
  EXPECT_EQ(Current, ManifestCandidates[2]);
  // The slot after the third candidate is empty, which ends the walk and clears the pointer.
  EXPECT_EQ(NextManifestCandidate(&Current), EFI_NOT_FOUND);
  EXPECT_EQ(Current, nullptr);
  // A cleared pointer does not start the walk again from the first slot.
  EXPECT_EQ(NextManifestCandidate(&Current), EFI_NOT_FOUND);
}

TEST_F(CandidateWalkTest, LastSlotEndsWithOutOfResources) {
  Fill(4);
  ManifestCandidate *Current = ManifestCandidates[3];
  // Slot 3 has no slot behind it, and this status tells that end apart from reaching an empty
  // slot.
  EXPECT_EQ(NextManifestCandidate(&Current), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Current, nullptr);
}

TEST_F(CandidateWalkTest, UnknownCandidateEndsTheWalk) {
  Fill(2);
  ManifestCandidate Stranger{};
  ManifestCandidate *Current = &Stranger;
  EXPECT_EQ(NextManifestCandidate(&Current), EFI_NOT_FOUND);
  EXPECT_EQ(Current, nullptr);
  EXPECT_EQ(NextManifestCandidate(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CandidateWalkTest, InsertPlacesBeforeOrAppends) {
  Fill(2);
  ManifestCandidate *First = ManifestCandidates[0];
  ManifestCandidate *Second = ManifestCandidates[1];
  // Both stay in the table when the test ends, so they come from the pool and not from the stack.
  auto *Appended = static_cast<ManifestCandidate *>(AllocateZeroPool(sizeof(ManifestCandidate)));
  auto *Inserted = static_cast<ManifestCandidate *>(AllocateZeroPool(sizeof(ManifestCandidate)));
  ASSERT_EQ(InsertManifestCandidate(nullptr, Appended), EFI_SUCCESS);
  // Insertion goes by position only: the zeroed candidate has version 0 yet lands in front of
  // version 9, and the two behind it move up one slot.
  ASSERT_EQ(InsertManifestCandidate(Second, Inserted), EFI_SUCCESS);
  EXPECT_EQ(ManifestCandidates[0], First);
  EXPECT_EQ(ManifestCandidates[1], Inserted);
  EXPECT_EQ(ManifestCandidates[2], Second);
  EXPECT_EQ(ManifestCandidates[3], Appended);
}

TEST_F(CandidateWalkTest, InsertRefusesWhatHasNoSlot) {
  Fill(4);
  // Stack objects will do here, because each insertion is refused and the table keeps no pointer
  // to them.
  ManifestCandidate Stranger{};
  ManifestCandidate New{};
  EXPECT_EQ(InsertManifestCandidate(nullptr, &New), EFI_NOT_FOUND); // no empty slot
  EXPECT_EQ(InsertManifestCandidate(&Stranger, &New), EFI_NOT_FOUND);
  EXPECT_EQ(InsertManifestCandidate(ManifestCandidates[0], nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table().size(), 4u);
}

} // namespace
