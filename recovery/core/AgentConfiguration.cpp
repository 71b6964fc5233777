// What the recovery agent is told: where the OS image comes from, the credentials and key for it,
// and the flags the settings service keeps for the agent. The agent reads these volatile
// variables after the hand-over; nothing here survives the reset that ends the recovery.
#include "RecoveryRun.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Variables.h"
#include "platform/services/RecoverySettings.h"
#include "RecoveryResults.h"
#include "RecoveryVariables.h"

namespace {

inline constexpr UINT32 AGENT_VARIABLE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_STATUS WriteAgentVariable(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  EFI_STATUS Status = gRT->SetVariable(Name, &AGENT_CONFIGURATION_VARIABLE_GUID, AGENT_VARIABLE_ATTRIBUTES, Size, Data);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteAgentVariable", Status);
  }
  return Status;
}

// A text is written with its NUL, and only when it has something in it.
EFI_STATUS WriteAgentText(const CHAR16 *Name, const CHAR8 *Text) {
  if (Text == nullptr || Text[0] == '\0') {
    return EFI_SUCCESS;
  }
  return WriteAgentVariable(Name, AsciiStrSize(Text), Text);
}

// Byte 0 of OsRecoveryNeeded as the operating system left it; 0 when it cannot be read.
UINT8 ManagedByte() {
  PoolPtr<UINT8> Needed;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariable(OS_RECOVERY_NEEDED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, Needed.outVoid(), &Size)) ||
      Size == 0) {
    return 0;
  }
  return Needed[0];
}

// The agent's half (bits 32-63) of one flag set; 0 when the buffer cannot be had or the call fails.
UINT32 AgentFlags(RECOVERY_SETTINGS_GET_FLAGS Get) {
  PoolPtr<UINT8> Flags(static_cast<UINT8 *>(AllocateZeroPool(RECOVERY_FLAGS_SIZE)));
  if (!Flags || EFI_ERROR(Get(Flags.get(), RECOVERY_FLAGS_SIZE))) {
    return 0;
  }
  return ReadUnaligned32(Flags.get() + RECOVERY_FLAGS_AGENT_SHIFT / 8);
}

EFI_STATUS PublishAll(UINT32 Trigger, const RecoverySettings &Settings) {
  EFI_STATUS Status = WriteAgentText(AGENT_IMAGE_SOURCE_VARIABLE_NAME, Settings.Url);
  if (!EFI_ERROR(Status)) {
    Status = WriteAgentText(AGENT_USERNAME_VARIABLE_NAME, Settings.UserName);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteAgentText(AGENT_PASSWORD_VARIABLE_NAME, Settings.Password);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteAgentVariable(AGENT_IMAGE_SIGN_VARIABLE_NAME, sizeof(Settings.Key), Settings.Key);
  }
  const UINT8 Managed = ManagedByte();
  if (!EFI_ERROR(Status)) {
    Status = WriteAgentVariable(AGENT_MANAGED_VARIABLE_NAME, sizeof(Managed), &Managed);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RECOVERY_SETTINGS_PROTOCOL *Service = nullptr;
  Status = LocateService(&Service);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateService(RecoverySettings)", Status);
    return Status;
  }
  if (Managed != 0 || Trigger == TriggerApplication) {
    const UINT32 TriggerFlags = AgentFlags(Service->GetTriggerFlags);
    Status = WriteAgentVariable(AGENT_TRIGGER_FLAGS_VARIABLE_NAME, sizeof(TriggerFlags), &TriggerFlags);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  const UINT32 ConfigFlags = AgentFlags(Service->GetConfigFlags);
  return WriteAgentVariable(AGENT_CONFIG_FLAGS_VARIABLE_NAME, sizeof(ConfigFlags), &ConfigFlags);
}

} // namespace

EFI_STATUS PublishAgentConfiguration(UINT32 Trigger, const RecoverySettings *Settings) {
  if (Settings == nullptr) {
    TRACE_FAILURE("PublishAgentConfiguration", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = PublishAll(Trigger, *Settings);
  if (EFI_ERROR(Status)) {
    (VOID) LogFailureStage(FailureStageAgentConfiguration);
  }
  return Status;
}
