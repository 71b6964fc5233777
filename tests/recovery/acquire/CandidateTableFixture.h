// Tests of the candidate table: the table and the signing key are module state that lives until
// the platform resets, so each test hands their pool back itself before the leak check runs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/lib/Memory.h"
#include "recovery/acquire/AgentSigningKey.h"
#include "recovery/acquire/ManifestCandidates.h"
#include "support/SimulatorTest.h"

class CandidateTableTest : public SimulatorTest {
protected:
  void TearDown() override {
    for (ManifestCandidate *&Candidate : ManifestCandidates) {
      if (Candidate != nullptr) {
        FreePool(Candidate->Manifest);
        FreePool(Candidate->Signature);
        FreePool(Candidate);
        Candidate = nullptr;
      }
    }
    FreeAndClear(AgentSigningKey);
    SimulatorTest::TearDown();
  }

  // A pool copy, as a fetch delivers it.
  static UINT8 *PoolCopy(const void *Data, size_t Size) { return static_cast<UINT8 *>(AllocateCopyPool(Size, Data)); }
  static UINT8 *PoolCopy(const std::string &Text) { return PoolCopy(Text.data(), Text.size()); }
  static UINT8 *PoolCopy(const std::vector<UINT8> &Bytes) { return PoolCopy(Bytes.data(), Bytes.size()); }

  // What the table holds, head first, as (version, kind) pairs.
  static std::vector<std::pair<UINT16, RecoverySourceKind>> Table() {
    std::vector<std::pair<UINT16, RecoverySourceKind>> Entries;
    for (ManifestCandidate *Candidate : ManifestCandidates) {
      if (Candidate != nullptr) {
        Entries.emplace_back(Candidate->AgentVersion, Candidate->SourceKind);
      }
    }
    return Entries;
  }
};
