// Firmware-volume file paths: a load option that names a file by a memory-mapped volume address
// goes stale when the volume moves between builds, so the volume is found again by the file.
#include "platform/pi/FirmwareVolume.h"
#include "platform/uefi/LoadedImage.h"
#include "BootManager.h"
#include "DevicePathLib.h"
#include "Globals.h"
#include "Owners.h"

namespace {

// The memory-mapped node, the firmware-volume file node, the end.
const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FileNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0) || !IsDevicePathNodeOf(Path, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *File = NextDevicePathNode(Path);
  if (!IsDevicePathNodeOf(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) ||
      !IsDevicePathEnd(NextDevicePathNode(File))) {
    return nullptr;
  }
  return reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(File);
}

// With no buffer given the volume only looks the file up.
BOOLEAN VolumeHolds(EFI_HANDLE Volume, const EFI_GUID *FileName) {
  VOID *Interface = nullptr;
  if (Volume == nullptr || EFI_ERROR(gBS->HandleProtocol(Volume, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Interface))) {
    return FALSE;
  }
  auto *Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  return EFI_ERROR(Fv->ReadFile(Fv, FileName, nullptr, &Size, &Type, &Attributes, &Authentication)) ? FALSE : TRUE;
}

EFI_DEVICE_PATH_PROTOCOL *PathOnVolume(EFI_HANDLE Volume, const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *File) {
  const EFI_DEVICE_PATH_PROTOCOL *VolumePath = DevicePathFromHandle(Volume);
  return VolumePath != nullptr ? AppendDevicePathNode(VolumePath, &File->Header) : nullptr;
}

EFI_HANDLE OwnVolume() {
  VOID *Interface = nullptr;
  if (gImageHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *AdjustFirmwareVolumeFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *File = FileNodeOf(Path);
  if (File == nullptr) {
    return nullptr;
  }
  const EFI_GUID FileName = File->FvFileName; // the node may sit at any alignment
  const EFI_HANDLE Own = OwnVolume();
  if (VolumeHolds(Own, &FileName)) {
    if (EFI_DEVICE_PATH_PROTOCOL *Adjusted = PathOnVolume(Own, File)) {
      return Adjusted;
    }
  }
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Volumes;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &Count, Volumes.out()))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Volumes[Index] != Own && VolumeHolds(Volumes[Index], &FileName)) {
      if (EFI_DEVICE_PATH_PROTOCOL *Adjusted = PathOnVolume(Volumes[Index], File)) {
        return Adjusted;
      }
    }
  }
  return nullptr;
}
