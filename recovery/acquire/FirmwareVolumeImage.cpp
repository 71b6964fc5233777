// Images that ship in this driver's own firmware volume, started by file GUID: the network
// support the run needs before it can ask the network for a manifest.
#include "RecoveryAcquireInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/uefi/LoadedImage.h"

namespace {

#pragma pack(push, 1)
// Packed so that the GUID directly follows the four-byte node header, the layout a device path
// needs; the assertions below hold it to that.
struct FirmwareFileNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FileGuid;
};
#pragma pack(pop)
static_assert(sizeof(FirmwareFileNode) == 20);
static_assert(offsetof(FirmwareFileNode, FileGuid) == 4);

constexpr UINT8 MediaFirmwareFileSubType = 6;

// Builds the full path of a file in the volume this driver was loaded from: the device path of the
// driver's own DeviceHandle with one firmware file node appended. Path owns the result and is set
// only once both look-ups have succeeded.
EFI_STATUS FirmwareFilePath(const EFI_GUID *FileGuid, PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &Path) {
  EFI_LOADED_IMAGE_PROTOCOL *Own = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Own));
  if (EFI_ERROR(Status) || Own == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Device = DevicePathFromHandle(Own->DeviceHandle);
  if (Device == nullptr) {
    return EFI_NOT_FOUND;
  }
  FirmwareFileNode Node = {};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MediaFirmwareFileSubType;
  // The length covers header and GUID, 20 bytes, since a reader of the path steps from node to
  // node by it.
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  Node.FileGuid = *FileGuid;
  Path.reset(AppendDevicePathNode(Device, &Node.Header));
  return Path ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

} // namespace

// Finds, loads and starts the image in that order. Image must point to a null handle, and it stays
// null when the path cannot be built or the load fails.
EFI_STATUS StartFirmwareVolumeImage(const EFI_GUID *FileGuid, const VOID *Options, UINTN OptionsSize,
                                    EFI_HANDLE *Image) {
  if (FileGuid == nullptr || Image == nullptr || *Image != nullptr) {
    TRACE_FAILURE("StartFirmwareVolumeImage", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path;
  EFI_STATUS Status = FirmwareFilePath(FileGuid, Path);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FirmwareFilePath", Status);
    return Status;
  }
  EFI_HANDLE Loaded = nullptr;
  // No source buffer is passed, so the firmware reads the image through the device path.
  Status = gBS->LoadImage(TRUE, gImageHandle, Path.get(), nullptr, 0, &Loaded);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LoadImage", Status);
    return Status;
  }
  // As a boot manager does with a boot option's data: the options are the image's to read while
  // it starts, and go back once StartImage has returned.
  EFI_LOADED_IMAGE_PROTOCOL *Started = nullptr;
  PoolPtr<UINT8> OptionsCopy;
  if (Options != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(Loaded, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Started))) &&
      Started != nullptr) {
    // The image gets a pool copy, not the caller's buffer. If the allocation fails, it starts with
    // null options and size 0 instead of being refused.
    OptionsCopy.reset(static_cast<UINT8 *>(AllocateCopyPool(OptionsSize, Options)));
    Started->LoadOptions = OptionsCopy.get();
    Started->LoadOptionsSize = OptionsCopy ? static_cast<UINT32>(OptionsSize) : 0;
  }
  Status = gBS->StartImage(Loaded, nullptr, nullptr);
  // EFI_ALREADY_STARTED is left out of the trace only; the caller still receives it as the status.
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    TRACE_FAILURE("StartImage", Status);
  }
  if (OptionsCopy && Started != nullptr) {
    Started->LoadOptions = nullptr;
    Started->LoadOptionsSize = 0;
  }
  *Image = Loaded;
  return Status;
}
