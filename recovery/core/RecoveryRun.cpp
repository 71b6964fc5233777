// The recovery run in its order: settings, manifests, RAM disk, staging with fallback along the
// candidates, the end-of-run notice to the firmware, then either the agent's boot or the local
// recovery launcher or the failure screen. Whatever happens, the platform is reset at the end.
#include "RecoveryRun.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/Pcd.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/uefi/ConsoleText.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/disk/RecoveryDisk.h"
#include "recovery/files/RecoveryFiles.h"
#include "FirmwareMessage.h"
#include "FirmwareNotify.h"
#include "PlatformMode.h"
#include "RecoveryPolicy.h"
#include "RecoveryResults.h"
#include "RecoveryState.h"

namespace {

inline constexpr CHAR16 AGENT_LOADER_PATH[] = u"\\efi\\boot\\bootx64.efi";
inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
// The kind the end-of-run notice carries before any candidate was tried.
inline constexpr UINT32 SourceKindNone = 4;

// What the acquisition steps ask of the core.
constexpr RecoveryAcquireHooks CoreHooks = {
    EmbeddedSourceAllowed, LocalDriveSourceAllowed, NetworkSourceAllowed, LocateEmbeddedDevice, LogFailureStage,
};

constexpr BootSequenceContext AgentBootContext(const UINT8 *RequestData) {
  return BootSequenceContext{RequestData, PlatformModeActive, ShowBootImageRejected};
}

VOID ResetPlatform() { gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); }

VOID PrepareEmbeddedDevice() {
  if (!EmbeddedSourceAllowed()) {
    return;
  }
  auto *Device = LocateService<EMBEDDED_DEVICE_PROTOCOL>();
  if (Device != nullptr && Device->Prepare != nullptr) {
    (VOID) Device->Prepare();
  }
}

VOID DisableMemoryTypeInfoUpdate() {
  auto *Pcd = LocateService<PCD_PROTOCOL>();
  if (Pcd != nullptr) {
    (VOID) Pcd->SetBool(PCD_MEMORY_TYPE_INFO_UPDATE, FALSE);
  }
}

// The settings run owns for the run; the strings and the key are cleared however the run ends.
struct ScopedSettings {
  RecoverySettings Settings{};
  ~ScopedSettings() { FreeRecoverySettings(&Settings); }
  VOID Clear() {
    FreeRecoverySettings(&Settings);
    ZeroMem(&Settings, sizeof(Settings));
  }
};

// Step 5: a failure leaves AgentBaseUrl as it was; the run goes on without it.
VOID KeepAgentBaseUrl(const RecoverySettings &Settings) {
  PoolPtr<CHAR8> Url;
  if (EFI_ERROR(ComposeAgentUrl(&Settings, Url.out()))) {
    return;
  }
  CHAR16 *Wide = AsciiStrToNewUnicodeStr(Url.get());
  if (Wide == nullptr) {
    TRACE_FAILURE("AgentBaseUrl", EFI_OUT_OF_RESOURCES);
    return;
  }
  FreeAndClear(AgentBaseUrl);
  AgentBaseUrl = Wide;
}

// Steps 4-10: the agent is staged on *RamDisk from *Current, or the failure is returned.
EFI_STATUS AcquireAgent(UINT32 Trigger, UINT32 Mode, EFI_HANDLE *RamDisk, ManifestCandidate **Current,
                        UINT32 *SourceKind) {
  ScopedSettings Agent;
  EFI_STATUS Status = ReadRecoverySettings(RecoverySettingsAgent, &Agent.Settings);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadRecoverySettings(agent)", Status);
    return Status;
  }
  KeepAgentBaseUrl(Agent.Settings);
  if (EFI_ERROR(LoadAgentSigningKey(Agent.Settings.Key))) {
    TRACE_FAILURE("LoadAgentSigningKey", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  Agent.Clear();

  SetRecoveryAcquireHooks(&CoreHooks);
  Status = GatherRecoveryManifests(Mode);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GatherRecoveryManifests", Status);
    return Status;
  }
  (VOID) LogCandidates();
  Status = PrepareRecoveryDisk(RamDisk);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PrepareRecoveryDisk", Status);
    return Status;
  }

  ManifestCandidate *Candidate = ManifestCandidates[0];
  while (Candidate != nullptr) {
    *Current = Candidate;
    *SourceKind = Candidate->SourceKind;
    Status = StageCandidateFiles(*RamDisk, Candidate, Trigger);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
    TRACE_FAILURE("StageCandidateFiles", Status);
    const EFI_STATUS Staging = Status;
    // What the failed candidate left must not mix with the next one's files.
    FileHandle Root = OpenVolumeRoot(*RamDisk);
    EFI_STATUS Wiped = Root ? DeleteTreeExcept(Root.get(), nullptr, nullptr, 0) : EFI_NOT_FOUND;
    Root.reset();
    if (EFI_ERROR(Wiped)) {
      TRACE_FAILURE("WipeRecoveryVolume", Wiped);
    }
    if (EFI_ERROR(Wiped) || EFI_ERROR(NextManifestCandidate(&Candidate))) {
      return Staging == RECOVERY_NETWORK_RETRIES_EXHAUSTED ? RECOVERY_NETWORK_RETRIES_EXHAUSTED
                                                           : RECOVERY_NO_VALID_MANIFEST;
    }
  }
  return RECOVERY_NO_VALID_MANIFEST;
}

// Step 11: the firmware hears how the run ended before anything is shown or written.
VOID SendEndOfRunNotice(UINT32 Trigger, UINT32 SourceKind, const UINT8 *RequestData) {
  PoolPtr<RecoveryEventRecord> Record = AllocateZeroed<RecoveryEventRecord>();
  if (!Record) {
    TRACE_FAILURE("EndOfRunNotice", EFI_OUT_OF_RESOURCES);
    return;
  }
  if (RequestData != nullptr) {
    CopyMem(Record->RecoveryRequestData, RequestData, sizeof(Record->RecoveryRequestData));
  }
  Record->TriggerKind = static_cast<UINT8>(Trigger);
  WriteUnaligned32(reinterpret_cast<UINT8 *>(Record.get()) + offsetof(RecoveryEventRecord, SourceKind), SourceKind);
  Record->ArmedMarkerMissing = ArmedMarkerMissing;
  UINTN Size = sizeof(RecoveryEventRecord);
  EFI_STATUS Status = SendFirmwareMessage(FIRMWARE_RECOVERY_RUN_ENDED, Record.get(), &Size);
  if (!EFI_ERROR(Status) && Record->ResetRequest != 0) {
    Record.reset();
    ResetPlatform();
  }
}

// Step 12: the staged agent gets its configuration and is booted. Returns only on a failure that
// the failure screen reports.
EFI_STATUS BootStagedAgent(UINT32 Trigger, EFI_HANDLE RamDisk, const ManifestCandidate &Current, UINT32 SourceKind,
                           const UINT8 *RequestData) {
  if (EmbeddedDeviceActive()) {
    if (SourceKind != SourceEmbeddedDevice && SourceKind != SourceKindNone) {
      (VOID) UpdateEmbeddedDevice(RamDisk);
    }
    (VOID) WriteAgentVersion(Current.AgentVersion);
  }
  EFI_STATUS Status;
  {
    ScopedSettings Image;
    Status = ReadRecoverySettings(RecoverySettingsImage, &Image.Settings);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("ReadRecoverySettings(image)", Status);
      return Status;
    }
    Status = PublishAgentConfiguration(Trigger, &Image.Settings);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("PublishAgentConfiguration", Status);
      return Status;
    }
  }
  CloseReadyToBootTriggers();

  ScopedLoadOption Agent;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(RamDisk, AGENT_LOADER_PATH));
  Status = InitLoadOption(&Agent.Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                          AGENT_LOADER_PATH, Path.get(), nullptr, 0, nullptr);
  Path.reset();
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("InitLoadOption", Status);
    (VOID) LogFailureStage(FailureStageLoadOption);
    return Status;
  }
  SelectLargestGraphicsMode();
  if (gST->ConOut != nullptr) {
    (VOID) gST->ConOut->ClearScreen(gST->ConOut);
  }
  const BootSequenceContext Context = AgentBootContext(RequestData);
  LaunchBootOption(&Agent.Option, Context);
  if (EFI_ERROR(Agent.Option.Status)) {
    TRACE_FAILURE("LaunchBootOption", Agent.Option.Status);
  }
  return EFI_SUCCESS;
}

// Step 13: a failed acquisition hands over to the local recovery launcher where the policy lets
// it. The result the failure screen reports, or the launcher's success.
EFI_STATUS FallBackToLocalRecovery(EFI_STATUS Result, UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData) {
  if (Result == RECOVERY_NETWORK_RETRIES_EXHAUSTED || EmbeddedDeviceActive() || Mode == ModeNetwork) {
    return Result;
  }
  (VOID) WriteRecoveryStatus(EFI_SUCCESS);
  CloseReadyToBootTriggers();
  LOCAL_RECOVERY_PROTOCOL *Local = nullptr;
  EFI_STATUS Status = LocateService(&Local);
  if (!EFI_ERROR(Status)) {
    Status = Local->Start(Trigger, RequestData);
  }
  if (Status == EFI_NOT_FOUND) {
    TRACE_FAILURE("LocalRecovery", Status);
    return RECOVERY_NO_SOURCE;
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocalRecovery", Status);
    return RECOVERY_LOCAL_LAUNCH_FAILED;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS RunRecovery(UINT32 Trigger, UINT32 Mode, const UINT8 *RequestData) {
  PrepareEmbeddedDevice();
  DisableMemoryTypeInfoUpdate();
  (VOID) NotifyFirmware(FIRMWARE_RECOVERY_RUN_STARTED, RecoveryRequestData, Trigger);

  EFI_HANDLE RamDisk = nullptr;
  ManifestCandidate *Current = nullptr;
  UINT32 SourceKind = SourceKindNone;
  EFI_STATUS Result = AcquireAgent(Trigger, Mode, &RamDisk, &Current, &SourceKind);

  SendEndOfRunNotice(Trigger, SourceKind, RequestData);
  const EFI_STATUS Acquired = Result;
  Result = !EFI_ERROR(Acquired) ? BootStagedAgent(Trigger, RamDisk, *Current, SourceKind, RequestData)
                                : FallBackToLocalRecovery(Acquired, Trigger, Mode, RequestData);
  if (!EFI_ERROR(Result)) {
    // The agent ran, or the launcher took over: nothing is recorded, the platform starts again.
    ResetPlatform();
    return Result;
  }
  (VOID) WriteRecoveryStatus(Result);
  ShowRunFailure(Result, Trigger);
  ResetPlatform();
  return Result;
}
