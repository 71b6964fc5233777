// A volume's root and what the file-information record says about an open file.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"
#include "platform/lib/Owners.h"

// The root folder of the file system on Handle; empty when the handle has none or the volume does
// not open.
[[nodiscard]] FileHandle OpenVolumeRoot(EFI_HANDLE Handle);

// The file's information record, in a zeroed pool buffer of the size the file system asks for;
// empty when it cannot be read.
[[nodiscard]] PoolPtr<EFI_FILE_INFO> GetFileInfo(EFI_FILE_PROTOCOL *File);

// EFI_SUCCESS for a folder, EFI_NOT_FOUND for anything else, EFI_INVALID_PARAMETER when the
// information cannot be read.
[[nodiscard]] EFI_STATUS IsDirectory(EFI_FILE_PROTOCOL *File);

// EFI_DEVICE_ERROR when the information cannot be read.
[[nodiscard]] EFI_STATUS GetFileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size);
