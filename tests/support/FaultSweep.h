// Fault sweeps: one boot, run again and again in a fresh simulator with one more of its platform
// calls of one kind failing each time. The boot with nothing failing counts the calls first, so
// the sweep is bounded by what the driver really does; whatever fails, the boot must end without
// a crash, a hang, a leak or a misuse of the firmware (the fixture's own checks at its end).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "platform/host/Faults.h"
#include "platform/host/FirmwareVolumeModel.h"
#include "platform/host/Simulator.h"
#include "platform/host/VariableStore.h"

namespace sweep {

// The last kind is a driver's reads of its own firmware volume, where the fixture has one.
enum class FaultKind { Allocation, VariableRead, VariableWrite, ProtocolLookup, FirmwareVolumeRead };

// One row of a sweep's table: the kind of call failed in turn.
struct FaultCase {
  const char *Name;
  FaultKind Kind;
};

inline constexpr FaultCase FAULT_CASES[] = {
    {.Name = "Allocation", .Kind = FaultKind::Allocation},
    {.Name = "VariableRead", .Kind = FaultKind::VariableRead},
    {.Name = "VariableWrite", .Kind = FaultKind::VariableWrite},
    {.Name = "ProtocolLookup", .Kind = FaultKind::ProtocolLookup},
};

inline constexpr FaultCase FIRMWARE_VOLUME_READ = {.Name = "FirmwareVolumeRead", .Kind = FaultKind::FirmwareVolumeRead};

inline void PrintTo(const FaultCase &Case, std::ostream *Out) { *Out << Case.Name; }

inline constexpr auto FaultCaseName = [](const auto &Info) { return std::string(Info.param.Name); };

// Calls of Kind the simulator (or the volume) has seen so far.
inline unsigned long CallsOf(sim::Simulator &Sim, FaultKind Kind, const sim::FirmwareVolume *Volume) {
  switch (Kind) {
  case FaultKind::Allocation:
    return Sim.Memory.AllocationCount();
  case FaultKind::VariableRead:
    return Sim.Variables.GetVariableCount();
  case FaultKind::VariableWrite:
    return Sim.Variables.SetVariableCount();
  case FaultKind::ProtocolLookup:
    return Sim.Boot().Protocols.LookupCount();
  case FaultKind::FirmwareVolumeRead:
    return Volume != nullptr ? Volume->ReadCount() : 0;
  }
  return 0;
}

// Makes the Nth call of Kind from now fail the way firmware fails it; 0 clears.
inline void FailNth(sim::Simulator &Sim, FaultKind Kind, sim::FirmwareVolume *Volume, unsigned long Nth) {
  switch (Kind) {
  case FaultKind::Allocation:
    Sim.Memory.FailAllocation(Nth);
    return;
  case FaultKind::VariableRead:
    Sim.Variables.FailGetVariableAt(Nth, EFI_DEVICE_ERROR);
    return;
  case FaultKind::VariableWrite:
    Sim.Variables.FailSetVariableAt(Nth, EFI_DEVICE_ERROR);
    return;
  case FaultKind::ProtocolLookup:
    Sim.Boot().Protocols.FailLookupAt(Nth);
    return;
  case FaultKind::FirmwareVolumeRead:
    if (Volume != nullptr) {
      Volume->FailReadAt(Nth, EFI_DEVICE_ERROR);
    }
    return;
  }
}

// Armed where the driver's part of a boot starts: counts the calls of Kind from there and fails
// the Nth of them (0: none).
class ArmedFault {
public:
  ArmedFault(sim::Simulator &Sim, FaultKind Kind, unsigned long Nth, sim::FirmwareVolume *Volume = nullptr)
      : Sim_(Sim), Kind_(Kind), Volume_(Volume), Before_(CallsOf(Sim, Kind, Volume)) {
    FailNth(Sim, Kind, Volume, Nth);
  }
  ~ArmedFault() { FailNth(Sim_, Kind_, Volume_, 0); } // a failure armed past the boot's end goes with it
  ArmedFault(const ArmedFault &) = delete;
  ArmedFault &operator=(const ArmedFault &) = delete;
  unsigned long Made() const { return CallsOf(Sim_, Kind_, Volume_) - Before_; }

private:
  sim::Simulator &Sim_;
  FaultKind Kind_;
  sim::FirmwareVolume *Volume_;
  unsigned long Before_;
};

// Runs Boot with nothing failing, then once for each call of the kind that boot made, with that
// call failing. Boot gets the number of the call to fail (0: none) and answers how many calls of
// the kind it made. Returns the clean boot's count, which the sweep also prints.
inline unsigned long SweepEveryCall(const char *Driver, const FaultCase &Case,
                                    const std::function<unsigned long(unsigned long Nth)> &Boot) {
  unsigned long Total = 0;
  {
    SCOPED_TRACE(std::string(Case.Name) + ": nothing fails");
    Total = Boot(0);
  }
  std::printf("%s: %lu calls of kind %s, each failed in turn\n", Driver, Total, Case.Name);
  ::testing::Test::RecordProperty("calls", static_cast<int>(Total));
  for (unsigned long Nth = 1; Nth <= Total && !::testing::Test::HasFailure(); Nth++) {
    SCOPED_TRACE(std::string(Case.Name) + " " + std::to_string(Nth) + " of " + std::to_string(Total) + " fails");
    (void)Boot(Nth);
  }
  return Total;
}

// Runs one boot's steps, turning what would end the process or the firmware into a test failure;
// a reset ends the boot as it would on the machine. Answers whether the steps ran to their end.
inline bool RunGuarded(const std::function<void()> &Steps) {
  try {
    Steps();
    return true;
  } catch (const sim::PlatformReset &) {
    return false;
  } catch (const sim::FirmwareHang &Hang) {
    ADD_FAILURE() << "the boot hangs: " << Hang.What;
    return false;
  }
}

// One boot of a driver's test fixture for a sweep. Derived builds the platform (BuildPlatform),
// drives the boot (DriveTheBoot) and, for the clean boot, checks that every handler ran
// (ExpectEveryHandlerRan); it may name a firmware volume whose reads count (SweptVolume), and a
// boot that may end before its end (a reset) sets MustRunToItsEnd to false. Run sets the fixture
// up, builds, drives the boot with the Nth call of the fault's kind failing (0: none), tears the
// fixture down, which checks for leaks and misuse, and answers how many such calls the boot made.
template <class Fixture, class Derived> class SweptBoot : public Fixture {
public:
  explicit SweptBoot(const FaultCase &Fault) : Fault_(Fault) {}
  void TestBody() override {}

  unsigned long Run(unsigned long Nth) {
    Derived &Self = static_cast<Derived &>(*this);
    this->SetUp();
    unsigned long Made = 0;
    if (!::testing::Test::HasFatalFailure()) {
      Self.BuildPlatform();
    }
    if (!::testing::Test::HasFatalFailure()) {
      ArmedFault Fault(this->Sim, Fault_.Kind, Nth, Self.SweptVolume());
      const bool Ended = RunGuarded([&Self] { Self.DriveTheBoot(); });
      Made = Fault.Made();
      if (Nth == 0) {
        if (Derived::MustRunToItsEnd) {
          EXPECT_TRUE(Ended);
        }
        Self.ExpectEveryHandlerRan();
      }
    }
    this->TearDown();
    return Made;
  }

protected:
  static constexpr bool MustRunToItsEnd = true;
  sim::FirmwareVolume *SweptVolume() { return nullptr; }

private:
  const FaultCase &Fault_;
};

// The name of one case of a sweep over (what is driven) x (what fails): "<first>_<second>".
struct CaseName {
  template <class Param> std::string operator()(const ::testing::TestParamInfo<Param> &Info) const {
    return std::string(std::get<0>(Info.param).Name) + "_" + std::get<1>(Info.param).Name;
  }
};

} // namespace sweep
