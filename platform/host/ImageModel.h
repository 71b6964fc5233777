// Images of the simulated boot services. Driver code is linked into the test process, so an image
// is registered with its entry point and the names of its state sections; LoadImage finds it by
// the file name at the end of a device path or by the bytes of a buffer, gives it fresh module
// state and an image handle with the Loaded Image protocols, and StartImage runs its entry point
// the way the firmware does: Exit unwinds back to StartImage, and an application or a driver
// whose entry point fails is unloaded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/LoadedImage.h"
#include "Timeline.h"

namespace sim {

class MemoryTracker;
class ProtocolDatabase;

inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

struct ImageDefinition {
  std::u16string Name; // matched against the last file-path component, any case
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  std::vector<std::string> State; // state sections restored on every load
  UINT16 Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  std::vector<UINT8> Bytes; // what a buffer or a file holding this image contains
  // An image in the firmware's own volume: matched by the firmware-file node (media, subtype 6)
  // of the path that names it.
  std::optional<EFI_GUID> FirmwareFile;
};

struct ImageRecord;

class ImageModel {
public:
  ImageModel(Timeline &Log, MemoryTracker &Memory, ProtocolDatabase &Protocols);
  ~ImageModel();
  ImageModel(const ImageModel &) = delete;
  ImageModel &operator=(const ImageModel &) = delete;

  // The firmware installs its own image first; it is the parent of what a test loads.
  EFI_STATUS Initialize(EFI_SYSTEM_TABLE *SystemTable);
  EFI_HANDLE FirmwareImage() const { return FirmwareImage_; }

  void Register(ImageDefinition Definition);
  // Reads a file named by a device path that matched no registered name, for images on volumes.
  void SetFileReader(std::function<std::optional<std::vector<UINT8>>(const EFI_DEVICE_PATH_PROTOCOL *)> Reader) {
    FileReader_ = std::move(Reader);
  }
  // The next LoadImage fails with Status, as a security check or a corrupt file would make it.
  void FailNextLoad(EFI_STATUS Status) { FailNextLoad_ = Status; }

  // The firmware interface.
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                       UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  // Returns only when refused (or for an image loaded but never started, which it unloads); for
  // the running image it unwinds to that image's StartImage.
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);

  // For tests: load a registered image by name from the firmware's own volume and start it.
  EFI_STATUS LoadAndStart(const std::u16string &Name, EFI_HANDLE *ImageHandle = nullptr);
  size_t LoadedCount() const { return Images_.size(); }

private:
  ImageRecord *Find(EFI_HANDLE Handle) const;
  const ImageDefinition *Match(const EFI_DEVICE_PATH_PROTOCOL *Path, const VOID *Source, UINTN SourceSize,
                               EFI_STATUS &Status) const;
  void Remove(ImageRecord *Image);

  Timeline &Log_;
  MemoryTracker &Memory_;
  ProtocolDatabase &Protocols_;
  EFI_SYSTEM_TABLE *SystemTable_ = nullptr;
  EFI_HANDLE FirmwareImage_ = nullptr;
  std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL> FirmwareLoadedImage_;
  std::vector<ImageDefinition> Definitions_;
  std::vector<std::unique_ptr<ImageRecord>> Images_;
  std::vector<EFI_HANDLE> Running_; // innermost last
  std::function<std::optional<std::vector<UINT8>>(const EFI_DEVICE_PATH_PROTOCOL *)> FileReader_;
  EFI_STATUS FailNextLoad_ = EFI_SUCCESS;
};

} // namespace sim
