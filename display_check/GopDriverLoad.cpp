// At End of DXE of a UEFI boot the firmware's own graphics (GOP) driver for the primary display is
// started from this driver's firmware volume: Intel's always; AMD's and nVidia's only for an
// on-board controller whose platform does not ask to skip it, since an add-in card brings its own.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/pi/Pcd.h"
#include "platform/services/GraphicsDriverServices.h"
#include "platform/uefi/LoadedImage.h"

namespace {

struct GopDriverFile {
  UINT16 VendorId;
  EFI_GUID File;
  UINTN SkipToken; // platform boolean that skips the driver; 0: always started, add-in cards too
};
constexpr GopDriverFile GopDriverFiles[] = {
    {0x1002, {0x8b7c2cd8, 0x818e, 0x4973, {0xb4, 0x03, 0x9a, 0xc0, 0xf2, 0xb8, 0x1d, 0xc0}}, SKIP_AMD_GOP_DRIVER_TOKEN},
    {0x10DE,
     {0xd774ca0a, 0x0612, 0x47f6, {0xa4, 0x49, 0xb9, 0x37, 0xe3, 0xad, 0xd2, 0xd6}},
     SKIP_NVIDIA_GOP_DRIVER_TOKEN},
    {0x8086, {0x5138a715, 0xf5f9, 0x4381, {0xa3, 0x5f, 0x9b, 0xe5, 0x4b, 0xc7, 0x00, 0x28}}, 0},
};
constexpr UINT16 VENDOR_INTEL = 0x8086;

const GopDriverFile *DriverFor(const GfxDeviceRecord &Primary) {
  for (const GopDriverFile &Driver : GopDriverFiles) {
    if (Driver.VendorId != Primary.VendorId) {
      continue;
    }
    if (Driver.SkipToken == 0) {
      return &Driver;
    }
    PCD_PROTOCOL *Pcd = LocateService<PCD_PROTOCOL>();
    const BOOLEAN Skip = Pcd != nullptr ? Pcd->GetBool(Driver.SkipToken) : FALSE;
    return Primary.AddInCard != 1 && !Skip ? &Driver : nullptr;
  }
  return nullptr;
}

} // namespace

EFI_STATUS LoadFirmwareDriver(const EFI_GUID *FileGuid) {
  if (FileGuid == nullptr) {
    TRACE_FAILURE("LoadFirmwareDriverArgument", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("OwnLoadedImage", Status);
    return Status;
  }
  const EFI_HANDLE Volume = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  Node.FvFileName = *FileGuid;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(AppendDevicePathNode(DevicePathFromHandle(Volume), &Node.Header));
  if (!Path) {
    TRACE_FAILURE("BuildDriverFilePath", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = nullptr;
  Status = gBS->LoadImage(TRUE, gImageHandle, Path.get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // A file refused by the security policy is still loaded and handed back; it must go.
    if (Image != nullptr) {
      (VOID) gBS->UnloadImage(Image);
    }
    TRACE_FAILURE("LoadGopDriver", Status);
    return Status;
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("StartGopDriver", Status);
  }
  return Status;
}

VOID EFIAPI LoadPlatformGopDriver(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ReportProgress(DisplayProgressStart(STEP_LOAD_PLATFORM_GOP_DRIVER));
  if (const GfxDeviceTable *Table = LocateService<GfxDeviceTable>()) {
    UINTN Index = 0;
    if (EFI_ERROR(FindPrimaryRecord(Table, &Index))) {
      TRACE_FAILURE("FindPrimaryRecord", EFI_NOT_FOUND);
      return;
    }
    const GfxDeviceRecord &Primary = Table->Records[Index];
    if (const GopDriverFile *Driver = DriverFor(Primary)) {
      if (!EFI_ERROR(LoadFirmwareDriver(&Driver->File)) && Primary.VendorId == VENDOR_INTEL) {
        SignalNamedEvent(&INTEL_GOP_STARTED_GUID);
      }
    }
  }
  ReportProgress(DisplayProgressEnd(STEP_LOAD_PLATFORM_GOP_DRIVER));
}
