// What the simulator throws when the code under test would hang real firmware: a host test gets a
// failure with a reason instead of a run that never ends.
#pragma once

#include <string>

namespace sim {

struct FirmwareHang {
  std::string What;
};

} // namespace sim
