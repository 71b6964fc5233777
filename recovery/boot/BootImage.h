// Which image a load option boots. Options may hold full paths, the short forms UEFI allows (a
// hard-drive partition, a USB class or WWID, a firmware-volume file) or only a device, which
// boots the removable-media default file of a volume on it. Only volumes this system may boot
// from are chosen for that default: not those with a protected label, not those carrying the
// exclusion marker (unless on USB), and only when the file is an x64 UEFI application.
#pragma once

#include "platform/uefi/DevicePath.h"

inline constexpr CHAR16 EFI_REMOVABLE_MEDIA_FILE_NAME[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// *Path is the option's path, owned by the caller. On success it is replaced by the full path the
// image was read from and the image bytes (pool, the caller frees them) are returned with their
// size; on failure *Path is freed and cleared and null is returned.
VOID *ResolveLoadOptionImage(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *ImageSize);

// The first file system, in handle order, that lies on DevicePath's device and may give the
// removable-media default; null when none qualifies. An empty path matches every volume.
EFI_HANDLE FindBootableVolume(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// TRUE when the removable-media default file on the file system on FileSystem is an x64 UEFI
// application.
BOOLEAN IsBootableImage(EFI_HANDLE FileSystem);
