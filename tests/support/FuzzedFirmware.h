// What the storage fuzzers share: one simulated firmware that lives across runs (building it per
// input would dominate the run time), and the way a fuzzer reports a broken property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"

[[noreturn]] inline void FuzzFailure(const char *Fuzzer, const char *What) {
  std::fprintf(stderr, "%s: %s\n", Fuzzer, What);
  std::abort();
}

// A run ends with no misuse recorded by the simulator and nothing left allocated; Subject names
// what ran ("the driver"), Fail is the fuzzer's own report.
using FuzzFail = void (*)(const char *What);

inline void FailOnMisuse(const sim::Simulator &Sim, FuzzFail Fail, const char *Subject) {
  if (!Sim.Faults().empty()) {
    std::fprintf(stderr, "%s\n", Sim.Faults().front().c_str());
    Fail((std::string(Subject) + " misused the firmware").c_str());
  }
}

inline void FailOnLeak(sim::Simulator &Sim, FuzzFail Fail, const char *Subject) {
  if (!Sim.Memory.Outstanding().empty()) {
    std::fprintf(stderr, "%s", Sim.Memory.DescribeOutstanding().c_str());
    Fail((std::string(Subject) + " leaked").c_str());
  }
}

// Never destroyed: libFuzzer may exit from any run, and the driver library keeps pointing here.
inline sim::Simulator &FuzzedFirmware() {
  static sim::Simulator *Simulator = [] {
    auto *Created = new sim::Simulator();
    InitializeDriverLib(Created->Boot().Images.FirmwareImage(), Created->SystemTable());
    return Created;
  }();
  return *Simulator;
}
