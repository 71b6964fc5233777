// The simulated firmware a host test runs the real driver code against. One Simulator is live at
// a time: constructing it builds the system table, boot services and runtime services, and the
// EFIAPI members find it through Simulator::Current().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../SystemTable.h"
#include "MemoryTracker.h"
#include "PlatformServices.h"
#include "Timeline.h"
#include "VariableStore.h"

namespace sim {

class BootServicesModel; // events, TPL, timers, protocol database, images (BootServicesModel.h)

class Simulator {
public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;
  static Simulator &Current();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();
  BootServicesModel &Boot();

  Timeline Log;
  MemoryTracker Memory;
  VariableStore Variables{Log};
  StatusCodeService StatusCodes{Log};
  PcdService Pcds{Log};
  HobListBuilder Hobs;
  SmmCommunicationService Smm{Log};
  IoSpace Io{Log};

private:
  struct Tables;
  std::unique_ptr<Tables> Tables_;
  std::unique_ptr<BootServicesModel> Boot_;
};

} // namespace sim
