// Entry point of the DisplayCheckDxe image. It checks nothing itself: it registers the strings,
// publishes the message-text service and arms one notification for every moment at which a later
// step must run. It returns EFI_SUCCESS whatever fails inside it; a failed step only skips what
// depends on it.
#include "DisplayCheckInternal.h"
#include "display_check/DisplayStringData.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/EventLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"

namespace {

// The platform calls this in place of its own display step: the inventory runs first, every time,
// then the platform's code with its result passed through.
EFI_STATUS EFIAPI WrappedBootFlowStep() {
  (VOID) BuildGfxDeviceTable();
  return SavedBootFlowStep();
}

VOID AddStringPackage() {
  if (DisplayStringPackage != nullptr) {
    return;
  }
  EFI_STATUS Status = HiiRegisterPackageList(gDisplayPackageList, &DisplayStringPackage);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AddStringPackage", Status);
  }
}

// The platform's graphics driver is started at End-of-DXE only in a UEFI boot.
VOID ArmGopDriverLoad() {
  const UINT8 *Config = FindPlatformBootConfig();
  if (Config == nullptr || Config[PLATFORM_BOOT_CONFIG_BOOT_MODE] != PLATFORM_BOOT_MODE_UEFI) {
    return;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = CreateGroupEvent(&EFI_END_OF_DXE_EVENT_GROUP_GUID, LoadPlatformGopDriver, &Event);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ArmGopDriverLoad", Status);
  }
}

// The interface lives for the boot: the error-screen component calls it until the OS starts.
VOID PublishMessageTextService() {
  PoolPtr<VIDEO_MESSAGE_TEXT_PROTOCOL> Service = AllocateZeroed<VIDEO_MESSAGE_TEXT_PROTOCOL>();
  if (!Service) {
    TRACE_FAILURE("PublishMessageTextService", EFI_OUT_OF_RESOURCES);
    return;
  }
  Service->GetMessageText = GetMessageText;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &VIDEO_MESSAGE_TEXT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Service.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PublishMessageTextService", Status);
    return; // the owner frees the interface nobody can reach
  }
  (VOID) Service.release();
}

VOID Watch(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, const CHAR8 *Step) {
  EFI_STATUS Status = WatchProtocol(Protocol, Notify, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE(Step, Status);
  }
}

} // namespace

EFI_STATUS WatchProtocol(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, VOID *Context, VOID **Registration) {
  EventHandle Event;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, Event.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WatchProtocol.CreateEvent", Status);
    return Status;
  }
  VOID *LocalRegistration = nullptr;
  Status =
      gBS->RegisterProtocolNotify(Protocol, Event.get(), Registration != nullptr ? Registration : &LocalRegistration);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WatchProtocol.RegisterProtocolNotify", Status);
    return Status; // an event that nothing can signal goes with the failed registration
  }
  (VOID) Event.release(); // armed for the rest of the boot
  return EFI_SUCCESS;
}

VOID SignalNamedEvent(const EFI_GUID *Guid) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SignalNamedEvent.Install", Status);
    return;
  }
  Status = gBS->UninstallProtocolInterface(Handle, Guid, nullptr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SignalNamedEvent.Uninstall", Status);
  }
}

VOID EFIAPI HookBootFlow(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  BOOT_FLOW_PROTOCOL *BootFlow = nullptr;
  EFI_STATUS Status = LocateService(&BootFlow);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HookBootFlow.Locate", Status);
    return;
  }
  if (BootFlow->DisplayStep == WrappedBootFlowStep) {
    return; // the same instance again: wrapped once is enough
  }
  // A member the platform left empty has nothing to run after the inventory, and the wrapper
  // would call through null.
  if (BootFlow->DisplayStep == nullptr) {
    TRACE_FAILURE("HookBootFlow.EmptyMember", EFI_UNSUPPORTED);
    return;
  }
  SavedBootFlowStep = BootFlow->DisplayStep;
  BootFlow->DisplayStep = WrappedBootFlowStep;
}

extern "C" EFI_STATUS EFIAPI DisplayCheckEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  AddStringPackage();
  Watch(&SETUP_CALLBACK_READY_GUID, RegisterVideoMemoryCheck, "WatchSetupCallbackReady");
  Watch(&BOOT_FLOW_PROTOCOL_GUID, HookBootFlow, "WatchBootFlow");
  Watch(&ACPI_REGION_PUBLISH_PROTOCOL_GUID, PublishGfxNvsArea, "WatchAcpiRegionPublish");
  ArmGopDriverLoad();
  (VOID) InstallGopPolicy(); // reports its own progress; its status changes nothing here
  Watch(&VBIOS_STRING_TRIGGER_GUID, BuildVbiosVersionString, "WatchVbiosStringTrigger");
  Watch(&GFX_TABLE_READY_GUID, CheckVideoController, "WatchGfxTableReady");
  Watch(&DRIVER_CHECK_TRIGGER_GUID, CheckPrimaryDriver, "WatchDriverCheckTrigger");
  PublishMessageTextService();
  Watch(&DRIVER_CHECK_TRIGGER_GUID, RegisterBootPhaseHook, "WatchDriverCheckTriggerHook");
  Watch(&LEGACY_HOOK_TRIGGER_GUID, CaptureBootPhaseState, "WatchLegacyHookTrigger");
  return EFI_SUCCESS;
}
