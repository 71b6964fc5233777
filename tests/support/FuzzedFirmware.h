// What the storage fuzzers share: one simulated firmware that lives across runs (building it per
// input would dominate the run time), and the way a fuzzer reports a broken property.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"

[[noreturn]] inline void FuzzFailure(const char *Fuzzer, const char *What) {
  std::fprintf(stderr, "%s: %s\n", Fuzzer, What);
  std::abort();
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
