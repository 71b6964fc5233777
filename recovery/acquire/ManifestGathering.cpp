// Every source the mode and the policy allow is asked for its signed manifest, in a fixed order,
// and each pair that verifies becomes a candidate. A source that offers nothing, or something
// that does not verify, does not stop the others from being asked.
#include "RecoveryAcquireInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/NetworkStart.h"

namespace {

constexpr CHAR16 ManifestName[] = u"recovery.mft";
constexpr CHAR16 SignatureName[] = u"recovery.sig";

BOOLEAN Allowed(BOOLEAN (*Switch)()) { return Switch != nullptr && Switch(); }

// TRUE when the source's manifest verified and was filed; the candidate then owns both buffers.
BOOLEAN GatherFrom(RecoverySourceKind Kind) {
  PoolPtr<UINT8> Manifest;
  PoolPtr<UINT8> Signature;
  UINTN ManifestSize = 0;
  UINTN SignatureSize = 0;
  EFI_STATUS Status = FetchRecoveryFile(Kind, ManifestName, Manifest.outVoid(), &ManifestSize);
  if (!EFI_ERROR(Status)) {
    Status = FetchRecoveryFile(Kind, SignatureName, Signature.outVoid(), &SignatureSize);
  }
  if (!EFI_ERROR(Status)) {
    Status = AddVerifiedManifest(Manifest.get(), ManifestSize, Signature.get(), SignatureSize, Kind);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GatherManifest", Status);
    return FALSE;
  }
  (VOID) Manifest.release();
  (VOID) Signature.release();
  return TRUE;
}

// The network can be asked once its support image runs (or ran already).
BOOLEAN StartNetworkSupport() {
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = StartFirmwareVolumeImage(&NetworkSupportImage, nullptr, 0, &Image);
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    TRACE_FAILURE("StartNetworkSupport", Status);
    return FALSE;
  }
  if (auto *Network = LocateService<NETWORK_START_PROTOCOL>()) {
    (VOID) Network->StartNetwork();
  }
  return TRUE;
}

} // namespace

EFI_STATUS GatherRecoveryManifests(UINT32 Mode) {
  const RecoveryAcquireHooks &Hooks = AcquireHooks();
  const BOOLEAN LocalModes = Mode == ModeLocal || Mode == ModeAll;
  const BOOLEAN NetworkModes = Mode == ModeNetwork || Mode == ModeAll;
  BOOLEAN Added = FALSE;
  if (LocalModes && Allowed(Hooks.EmbeddedSourceAllowed)) {
    Added |= GatherFrom(SourceEmbeddedDevice);
  }
  if (LocalModes && Allowed(Hooks.LocalDriveAllowed)) {
    Added |= GatherFrom(SourceLocalDrive);
  }
  if (NetworkModes && Allowed(Hooks.NetworkSourceAllowed) && StartNetworkSupport()) {
    Added |= GatherFrom(SourceNetwork);
  }
  if (!Added) {
    if (Hooks.LogFailureStage != nullptr) {
      (VOID) Hooks.LogFailureStage(FailureStageNoManifest);
    }
    TRACE_FAILURE("GatherRecoveryManifests", RECOVERY_NO_VALID_MANIFEST);
    return RECOVERY_NO_VALID_MANIFEST;
  }
  return EFI_SUCCESS;
}
