#include "OsRecoveryProtocol.h"

#include "StartRecovery.h"
#include "WarnNoBootOption.h"
#include "platform/lib/Globals.h"
#include "platform/lib/DebugTrace.h"

namespace {

// The members never change, so the table needs no fresh copy per image load.
constinit OS_RECOVERY_PROTOCOL mOsRecovery = {StartRecovery, WarnNoBootOption};

} // namespace

EFI_STATUS InstallOsRecoveryProtocol() {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &OS_RECOVERY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mOsRecovery);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("InstallOsRecoveryProtocol", Status);
  }
  return Status;
}
