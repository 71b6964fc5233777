/*
 * Connects plain firmware-style functions to one object that a test can script and inspect. A call
 * through an installed protocol table reaches a free function, which finds the object through
 * gLive, notes the call there and returns the scripted answer. The object must therefore be alive
 * whenever the driver may call a service, and gBS must be set before Install is used.
 */
#include "ServiceDoubles.h"

#include <cstring>

#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/services/RecoveryStartupServices.h"
#include "platform/services/VolumePolicy.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"

namespace {

// Set by the constructor and cleared by the destructor, without a stack: with two objects, the
// later one would take the calls and its end would leave null here.
ServiceDoubles *gLive = nullptr;

// Every member notes the TPL it was called at, so a test can see at which level a handler ran.
ServiceDoubles &Called() {
  gLive->LastCallTpl = sim::Simulator::Current().Boot().Events.CurrentTpl();
  return *gLive;
}

BOOLEAN EFIAPI IsSet() {
  (void)Called();
  gLive->VetoQueries++;
  return gLive->Vetoed;
}

// The argument is read before it is written, so the caller must initialise it; a failing
// ModeStatus leaves it as it was.
EFI_STATUS EFIAPI QueryMode(UINT32 *Mode) {
  (void)Called();
  gLive->ModePresets.push_back(*Mode);
  if (!EFI_ERROR(gLive->ModeStatus)) {
    *Mode = gLive->ModeAnswer;
  }
  return gLive->ModeStatus;
}

EFI_STATUS EFIAPI RunA() {
  (void)Called();
  gLive->PostSettingsRuns.push_back("A");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RunB() {
  (void)Called();
  gLive->PostSettingsRuns.push_back("B");
  return EFI_SUCCESS;
}

// The label is copied up to its terminating null, while Length is kept as passed and not compared
// with it, so a test can check the two against each other.
EFI_STATUS EFIAPI RegisterLabel(const CHAR16 *Label, UINTN Length) {
  (void)Called();
  gLive->Labels.emplace_back(std::u16string(Label), Length);
  return gLive->LabelStatus;
}

BOOLEAN EFIAPI IsProtected(const CHAR16 *) { return FALSE; }

// Non-null request data must hold 32 bytes, which are copied because the caller's buffer may be
// gone when the test looks.
EFI_STATUS EFIAPI StartLocal(UINT32 Trigger, const UINT8 *RequestData) {
  (void)Called();
  std::vector<UINT8> Data;
  if (RequestData != nullptr) {
    Data.assign(RequestData, RequestData + 32);
  }
  gLive->LocalStarts.emplace_back(Trigger, Data);
  return gLive->LocalAnswer;
}

EFI_STATUS EFIAPI Cancel() {
  (void)Called();
  gLive->Cancels++;
  return gLive->CancelAnswer;
}

BOOLEAN EFIAPI DeviceIsActive() { return Called().DeviceActive; }

// Writes 7 bytes, the size of the Location array, and nothing when the scripted status is an
// error.
EFI_STATUS EFIAPI GetLocation(UINT8 *Location) {
  (void)Called();
  if (!EFI_ERROR(gLive->LocationStatus)) {
    std::memcpy(Location, gLive->Location, sizeof(gLive->Location));
  }
  return gLive->LocationStatus;
}

EFI_STATUS EFIAPI Prepare() { return EFI_SUCCESS; }

// Points into the vector itself: the caller must not free it, and changing ReferencePath may leave
// the pointer dangling.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePath() {
  (void)Called();
  if (gLive->ReferencePath.empty()) {
    return nullptr;
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(gLive->ReferencePath.data());
}

// These tables have static storage, so an installed interface pointer stays valid however long the
// firmware keeps it. They hold no test state.
POLICY_SWITCH_PROTOCOL PolicySwitch{IsSet};
PLATFORM_MODE_PROTOCOL PlatformMode{QueryMode};
POST_SETTINGS_SERVICE_PROTOCOL PostSettingsA{RunA};
POST_SETTINGS_SERVICE_PROTOCOL PostSettingsB{RunB};
PROTECTED_LABEL_PROTOCOL ProtectedLabels{RegisterLabel, IsProtected};
LOCAL_RECOVERY_PROTOCOL LocalRecovery{StartLocal};
RECOVERY_CANCEL_PROTOCOL RecoveryCancel{{}, Cancel};
EMBEDDED_DEVICE_PROTOCOL EmbeddedDevice{DeviceIsActive, nullptr, nullptr, nullptr, GetLocation, Prepare};
EMBEDDED_DEVICE_PATH_PROTOCOL EmbeddedDevicePath{GetDevicePath};

struct Double {
  const EFI_GUID *Guid;
  VOID *Interface;
};

const Double DOUBLES[] = {
    {&POLICY_SWITCH_PROTOCOL_GUID, &PolicySwitch},
    {&PLATFORM_MODE_PROTOCOL_GUID, &PlatformMode},
    {&POST_SETTINGS_SERVICE_A_GUID, &PostSettingsA},
    {&POST_SETTINGS_SERVICE_B_GUID, &PostSettingsB},
    {&PROTECTED_LABEL_PROTOCOL_GUID, &ProtectedLabels},
    {&LOCAL_RECOVERY_PROTOCOL_GUID, &LocalRecovery},
    {&RECOVERY_CANCEL_PROTOCOL_GUID, &RecoveryCancel},
    {&EMBEDDED_DEVICE_PROTOCOL_GUID, &EmbeddedDevice},
    {&EMBEDDED_DEVICE_PATH_PROTOCOL_GUID, &EmbeddedDevicePath},
};

} // namespace

ServiceDoubles::ServiceDoubles() { gLive = this; }
ServiceDoubles::~ServiceDoubles() { gLive = nullptr; }

// GUIDs are compared by value. The null handle makes the firmware create a new one, so a second
// call for the same GUID adds another instance instead of replacing the first. An unknown GUID
// installs nothing.
EFI_STATUS ServiceDoubles::Install(const EFI_GUID &Guid) {
  for (const Double &Entry : DOUBLES) {
    if (CompareGuid(Entry.Guid, &Guid)) {
      EFI_HANDLE Handle = nullptr;
      return gBS->InstallProtocolInterface(&Handle, Entry.Guid, EFI_NATIVE_INTERFACE, Entry.Interface);
    }
  }
  return EFI_UNSUPPORTED;
}
