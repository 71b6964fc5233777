// The fixture of the recovery-run tests: one RunPlatform per test, and at the end the proof that
// nothing but the boot's own state was kept and nothing of the firmware was misused.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "RunPlatform.h"

namespace run_test {

class RunTest : public ::testing::Test {
protected:
  void SetUp() override { P = std::make_unique<RunPlatform>(); }
  void TearDown() override {
    P->ReleaseBootState();
    P->Storage.Stop();
    EXPECT_TRUE(P->Sim.Memory.Outstanding().empty()) << "leaked:\n" << P->Leaks();
    for (const std::string &Fault : P->Sim.Faults()) {
      ADD_FAILURE() << "firmware misuse: " << Fault;
    }
    P.reset();
  }
  std::unique_ptr<RunPlatform> P;
};

inline const UINT8 kRequest[32] = {0x5A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};

} // namespace run_test
