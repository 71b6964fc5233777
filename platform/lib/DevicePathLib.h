// Walking, measuring and building device paths. Every path ends in an end-of-entire-path node.
#pragma once

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SystemTable.h"

UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length);
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node); // end of the entire path
VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node);
// Node has Type and SubType and is at least MinLength bytes long, so the fields of the record it
// is taken for lie inside it. False for a null node.
BOOLEAN IsDevicePathNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN MinLength = 0);

// No path we accept is larger than this; it bounds every walk of a path whose size nobody gave.
inline constexpr UINTN DEVICE_PATH_SIZE_MAX = 0x100000;

// A path is valid when every node is at least a header long, stays within MaxSize bytes (0: no
// bound beyond the safe limit DEVICE_PATH_SIZE_MAX) and the walk reaches an end-of-entire-path
// node of exactly a header's length.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
// Size in bytes including the end node; 0 for a null or invalid path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The last node before the end node; null for a null path or an empty one.
EFI_DEVICE_PATH_PROTOCOL *LastDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path);

// New pool paths the caller frees; null on failure, including an invalid path given as input.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// A null First or Second counts as an empty path.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);
// A path of one file-path node for FileName.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePathNode(const CHAR16 *FileName);
// The device path of Device with a file-path node for FileName appended; when Device is null or
// carries no device path, the file-path node alone.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
// The device path installed on Handle, or null.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle);
