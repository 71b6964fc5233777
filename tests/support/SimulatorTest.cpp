/*
 * Points the driver library at the test's own simulator, and on teardown turns leftover
 * allocations and recorded misuse into failures.
 */
#include "SimulatorTest.h"

void SimulatorTest::SetUp() { InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable()); }

void SimulatorTest::TearDown() {
  EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "leaked:\n" << Sim.Memory.DescribeOutstanding();
  for (const std::string &Fault : Sim.Faults()) {
    ADD_FAILURE() << "firmware misuse: " << Fault;
  }
  InitializeDriverLib(nullptr, nullptr);
}
