// Any user name and password in the agent's URL: a server that splits the composed URL finds
// exactly those credentials and exactly the host and path of the settings, whatever bytes the
// credentials hold, and the composition writes nothing beyond its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "recovery/acquire/RecoveryAcquire.h"

namespace {

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

sim::Simulator &Firmware() {
  static sim::Simulator *Instance = [] {
    auto *Sim = new sim::Simulator();
    InitializeDriverLib(Sim->Boot().Images.FirmwareImage(), Sim->SystemTable());
    return Sim;
  }();
  return *Instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  (void)Firmware();
  // The input is "user" NUL "password"; a NUL cannot be part of either.
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  const size_t Split = Input.find('\0');
  std::string User = Input.substr(0, Split);
  std::string Password = Split == std::string::npos ? "" : Input.substr(Split + 1);
  Password = Password.substr(0, Password.find('\0'));
  if (User.size() > 200 || Password.size() > 200) {
    return 0;
  }
  RecoverySettings Settings{};
  Settings.Url = const_cast<CHAR8 *>("http://server:8080/agent/");
  Settings.UserName = User.data();
  Settings.Password = Password.data();
  CHAR8 *Url = nullptr;
  Check(ComposeAgentUrl(&Settings, &Url) == EFI_SUCCESS);
  CHAR8 SplitUser[256];
  CHAR8 SplitPassword[256];
  CHAR8 Rest[1024];
  Check(SplitDownloadUrl(Url, SplitUser, SplitPassword, sizeof(SplitUser), Rest, sizeof(Rest)) == EFI_SUCCESS);
  if (User.empty()) {
    Check(std::strcmp(Url, "http://server:8080/agent/") == 0);
  } else {
    Check(User == SplitUser);
    Check(Password == SplitPassword);
  }
  Check(std::strcmp(Rest, "http://server:8080/agent/") == 0);
  FreePool(Url);
  return 0;
}
