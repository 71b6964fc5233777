// Entry point of the platform stand-in image: it puts into real firmware the outside services the
// drivers call and OVMF lacks, before the runner starts the drivers. It stays resident; a failure
// fails its entry, so the runner reports the stand-in instead of a driver that lacked a service.
#include "BootFlowStandIn.h"
#include "RamDiskCreateStandIn.h"
#include "SmmCommunicationStandIn.h"
#include "UsbPlatformTokens.h"
#include "UsbPortControlStandIn.h"
#include "platform/standin/SetupFormsetStandIn.h"
#include "platform/uefi/LoadedImage.h"
#include "platform/uefi/RegularExpression.h"
#include "platform/pi/Pcd.h"
#include "platform/lib/Memory.h"
#include "platform/lib/ServiceLookup.h"
#include "tests/firmware/StandInLoadOptions.h"
#include "platform/lib/Globals.h"
#include "platform/standin/CryptoService.h"
#include "platform/standin/RegularExpressionService.h"

namespace {

// A firmware that has its own regular-expression service keeps it: the manifest parser is then
// tested against that one, which is what a real platform would give it.
EFI_STATUS InstallRegularExpressionUnlessPresent() {
  VOID *Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&EFI_REGULAR_EXPRESSION_PROTOCOL_GUID, nullptr, &Existing))) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = nullptr;
  return InstallRegularExpressionService(gBS, &Handle);
}

// What the USB port driver needs of the platform: its tokens, the port control service and the
// setup formset with the form its checkboxes go to.
EFI_STATUS InstallUsbPortServices() {
  EFI_STATUS Status = InstallUsbPlatformTokens();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallUsbPortControlStandIn();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE Formset = nullptr;
  return InstallSetupFormsetStandIn({TRUE, FALSE}, &Formset);
}

// The settings a boot manager handed over in the stand-in's load options, put in place through
// the stand-in's own services. No options, or options of another form, leave everything as it is.
EFI_STATUS ApplyLoadOptions(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  KX_STANDIN_LOAD_OPTIONS Options = {};
  if (Loaded->LoadOptions == nullptr || Loaded->LoadOptionsSize != sizeof(Options)) {
    return EFI_SUCCESS;
  }
  CopyMem(&Options, Loaded->LoadOptions, sizeof(Options));
  if (Options.Signature != KX_STANDIN_LOAD_OPTIONS_SIGNATURE) {
    return EFI_SUCCESS;
  }
  PCD_PROTOCOL *Pcd = LocateService<PCD_PROTOCOL>();
  if (Pcd == nullptr) {
    return EFI_NOT_FOUND;
  }
  Status = Pcd->Set8(KX_USB_CONTROL_MODE_TOKEN, Options.UsbControlMode);
  if (!EFI_ERROR(Status)) {
    Status = Pcd->Set8(KX_USB_FRONT_PORTS_TOKEN, Options.UsbFrontPorts);
  }
  if (!EFI_ERROR(Status)) {
    Status = Pcd->Set8(KX_USB_REAR_PORTS_TOKEN, Options.UsbRearPorts);
  }
  if (!EFI_ERROR(Status) && Options.PlatformBootFlow != 0) {
    Status = InstallBootFlowStandIn();
  }
  return Status;
}

} // namespace

extern "C" EFI_STATUS EFIAPI PlatformStandInEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  EFI_STATUS Status = InstallSmmCommunicationStandIn();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallRegularExpressionUnlessPresent();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE CryptoHandle = nullptr;
  Status = InstallCryptoService(gBS, &CryptoHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallRamDiskCreateStandIn();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallUsbPortServices();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ApplyLoadOptions(ImageHandle);
}
