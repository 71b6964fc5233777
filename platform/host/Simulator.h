// The simulated firmware a host test runs the real driver code against. One Simulator is live at
// a time: constructing it builds the system table, boot services and runtime services, gives every
// image's module state its first contents again, and the EFIAPI members find it through
// Simulator::Current().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi/ConsoleText.h"
#include "platform/uefi/SystemTable.h"
#include "BootServicesModel.h"
#include "Faults.h"
#include "HiiDatabase.h"
#include "ImageModel.h"
#include "MemoryTracker.h"
#include "PlatformServices.h"
#include "Timeline.h"
#include "VariableStore.h"

namespace sim {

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

  // Shorthands for what most tests do.
  void RegisterImage(ImageDefinition Definition) { Boot().Images.Register(std::move(Definition)); }
  void SignalGroup(const EFI_GUID &Group) { Boot().Events.SignalGroup(Group); }
  // Runs Step and returns the reset that ended it, or nothing when Step came back by itself.
  std::optional<ResetRecord> RunUntilReset(const std::function<void()> &Step);
  // Every misuse of the firmware seen so far: bad frees, TPL faults, missing image state.
  std::vector<std::string> Faults() const;
  // The faults so far, which a test that provokes them on purpose takes so they are not reported.
  std::vector<std::string> TakeFaults();

  // The console: what was written to ConOut, and keys for ConIn to hand out.
  const std::u16string &ConsoleText() const { return ConsoleText_; }
  void PressKey(EFI_INPUT_KEY Key) { Keys_.push_back(Key); }
  size_t PendingKeys() const { return Keys_.size(); } // pressed and not yet read

  Timeline Log;
  MemoryTracker Memory;
  VariableStore Variables{Log};
  StatusCodeService StatusCodes{Log};
  PcdService Pcds{Log};
  HobListBuilder Hobs;
  SmmCommunicationService Smm{Log};
  IoSpace Io{Log};
  HiiDatabase Hii{Log}; // installed by Hii.Install(BootServices()) where a test wants HII

private:
  struct Tables;
  friend struct ConsoleAccess;
  std::unique_ptr<Tables> Tables_;
  std::unique_ptr<BootServicesModel> Boot_;
  std::u16string ConsoleText_;
  std::deque<EFI_INPUT_KEY> Keys_;
};

} // namespace sim
