// Boot-manager routines: connecting the controllers a device path runs through, turning the short
// forms a load option may hold (a hard-drive partition, a USB class or WWID, a firmware-volume
// file) into full paths, and reading the file a full path names.
#pragma once

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SystemTable.h"

// Partition paths found for hard-drive short forms, most recently used first, kept across boots
// as one multi-instance device path.
inline constexpr EFI_GUID HD_BOOT_DEVICE_PATH_VARIABLE_GUID = {
    0xfab7e9e1, 0x39dd, 0x4f2b, {0x84, 0x08, 0xe2, 0x0e, 0x90, 0x6c, 0xb6, 0xde}};
inline constexpr CHAR16 HD_BOOT_DEVICE_PATH_VARIABLE_NAME[] = u"HDDP";
inline constexpr UINTN HD_BOOT_DEVICE_PATH_CACHE_MAX = 12;
inline constexpr UINT32 HD_BOOT_DEVICE_PATH_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Connects the controllers along Path, from the handle nearest its end that exists so far, until
// the whole path is connected or a round makes no progress. When stuck at TPL_APPLICATION the DXE
// dispatcher is run once, since a driver it loads may be the one missing. EFI_NOT_FOUND when the
// path could not be connected to its end.
[[nodiscard]] EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Connects every handle recursively.
VOID ConnectAllControllers();

// Path starts with a hard-drive node: the partition path of the Block I/O device whose partition
// carries that node's signature and number, followed by the rest of Path. The partition is looked
// for first among the paths cached in "HDDP", else by connecting everything and scanning all Block
// I/O devices; the cache is updated either way. Null when no partition matches.
EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Pool device paths in a pool array, all freed when the owner goes.
class DevicePathArray {
public:
  DevicePathArray() = default;
  DevicePathArray(const DevicePathArray &) = delete;
  DevicePathArray &operator=(const DevicePathArray &) = delete;
  ~DevicePathArray() { reset(); }

  UINTN size() const { return Count_; }
  EFI_DEVICE_PATH_PROTOCOL *operator[](UINTN Index) const { return Paths_[Index]; }
  VOID reset();
  // Takes Paths (Count entries) to own; whatever was held is freed first.
  VOID adopt(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count);
  // Keeps the first Count entries; the slots after them must be empty (null).
  VOID shrink(UINTN Count);

private:
  EFI_DEVICE_PATH_PROTOCOL **Paths_ = nullptr;
  UINTN Count_ = 0;
};

// UsbNode is the USB class or USB WWID node inside Path. Offers, for every USB I/O device that
// matches the node and lies under the nodes Path has before it, that device's path followed by
// the rest of Path after the node. EFI_NOT_FOUND when no device matches.
[[nodiscard]] EFI_STATUS ExpandUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                const EFI_DEVICE_PATH_PROTOCOL *UsbNode, DevicePathArray *FullPaths);
// Path starts with a USB class or WWID node: connects every USB host controller with Path as the
// remaining path, so the bus driver creates the devices it names. EFI_NOT_FOUND when no host
// controller took it.
[[nodiscard]] EFI_STATUS ConnectUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Path is a memory-mapped node, a firmware-volume file node and the end: the path of the firmware
// volume that holds the file now, this image's own volume first, then every other, with the file
// node appended. Null when no volume holds it.
EFI_DEVICE_PATH_PROTOCOL *AdjustFirmwareVolumeFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The bytes of the file Path names, from a firmware volume (its PE32 section, else the whole
// file), from a file system (file-path nodes opened in turn; a directory is refused) or through a
// Load File device. A pool buffer the caller frees, or null.
VOID *ReadFileByDevicePath(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *FileSize);
