/*
 * Serves three protocols from static tables whose functions share one script through mScript. Each
 * function raises its own counter before anything else, so calls that end in an error are counted
 * too. One of the installers must have set mScript before a function runs.
 */
#include "RecoveryPlatformStandIn.h"

#include "../lib/Memory.h"

namespace {

IMAGE_STATE(RecoveryPlatformStandIn) constinit RecoveryPlatformScript *mScript = nullptr;
IMAGE_STATE_REGISTER(RecoveryPlatformStandIn);

BOOLEAN EFIAPI IsActive() {
  mScript->IsActiveCalls++;
  return mScript->Active;
}

EFI_STATUS EFIAPI GetLocation(UINT8 *Location) {
  mScript->LocationCalls++;
  if (Location == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A scripted failure leaves the caller's buffer untouched. On success the whole record is
  // copied, so Location must have room for EMBEDDED_DEVICE_LOCATION_SIZE bytes.
  if (EFI_ERROR(mScript->LocationStatus)) {
    return mScript->LocationStatus;
  }
  CopyMem(Location, mScript->Location, sizeof(mScript->Location));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Prepare() {
  mScript->PrepareCalls++;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePath() {
  mScript->PathCalls++;
  // Hands out the script's own pointer, not a copy, so the caller must not free it.
  return mScript->DevicePath;
}

EFI_STATUS EFIAPI StartLocalRecovery(UINT32 Trigger, const UINT8 *RequestData) {
  mScript->LocalStarts++;
  mScript->LocalTrigger = Trigger;
  // Only the presence of the data is kept; its bytes are not read.
  mScript->LocalRequestDataGiven = RequestData != nullptr;
  return mScript->LocalStatus;
}

constinit EMBEDDED_DEVICE_PROTOCOL mDevice = {IsActive, nullptr, nullptr, nullptr, GetLocation, Prepare};
constinit EMBEDDED_DEVICE_PATH_PROTOCOL mPath = {GetDevicePath};
constinit LOCAL_RECOVERY_PROTOCOL mLocal = {StartLocalRecovery};

EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, RecoveryPlatformScript *Script, EFI_HANDLE *Handle,
                   const EFI_GUID *Guid, VOID *Interface) {
  if (BootServices == nullptr || Script == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The three services share this pointer, so the latest installation's script answers for all of
  // them. It is set first because installing can signal components that call the service at once.
  mScript = Script;
  return BootServices->InstallProtocolInterface(Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
}

} // namespace

EFI_STATUS InstallEmbeddedDeviceStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryPlatformScript *Script,
                                        EFI_HANDLE *Handle) {
  return Install(BootServices, Script, Handle, &EMBEDDED_DEVICE_PROTOCOL_GUID, &mDevice);
}

EFI_STATUS InstallEmbeddedDevicePathStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryPlatformScript *Script,
                                            EFI_HANDLE *Handle) {
  return Install(BootServices, Script, Handle, &EMBEDDED_DEVICE_PATH_PROTOCOL_GUID, &mPath);
}

EFI_STATUS InstallLocalRecoveryStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryPlatformScript *Script,
                                       EFI_HANDLE *Handle) {
  return Install(BootServices, Script, Handle, &LOCAL_RECOVERY_PROTOCOL_GUID, &mLocal);
}
