// Runs a step once for each allocation it makes, with that allocation failing, and then once more
// with none failing: every run must leave no pool behind, and the last one must succeed.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/host/Simulator.h"

// Step gets the number of the allocation that fails and answers whether it did its work.
inline void ForEachAllocationFailure(sim::Simulator &Sim, const std::function<bool(unsigned long Nth)> &Step) {
  for (unsigned long Nth = 1;; Nth++) {
    const unsigned long Before = Sim.Memory.AllocationCount();
    Sim.Memory.FailAllocation(Nth);
    const bool Done = Step(Nth);
    const unsigned long Made = Sim.Memory.AllocationCount() - Before;
    Sim.Memory.FailAllocation(0);
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "allocation " << Nth << " failed:\n"
                                                  << Sim.Memory.DescribeOutstanding();
    if (Made < Nth) {
      EXPECT_TRUE(Done) << "with no allocation failing";
      return;
    }
    if (Nth > 100000) {
      ADD_FAILURE() << "the step never stops allocating";
      return;
    }
  }
}
