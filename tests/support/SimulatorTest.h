// The fixture of every test that runs code against the simulated firmware: a fresh simulator, the
// library's tables pointed at it, and at the end the proof that whatever the code took from pool
// went back and that it misused nothing of the firmware.
#pragma once

#include <gtest/gtest.h>

#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"

class SimulatorTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  sim::Simulator Sim;
};
