// Walking a folder one entry at a time through a single fixed-size information record.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"
#include "platform/lib/Owners.h"

// Room for the fixed part of an entry and a name of up to 260 characters with its NUL. A folder
// holding a longer name cannot be listed: the file system's answer for it ends the listing.
inline constexpr UINTN DirectoryEntryNameMax = 260;
inline constexpr UINTN DirectoryEntryBufferSize = SIZE_OF_EFI_FILE_INFO + (DirectoryEntryNameMax + 1) * sizeof(CHAR16);
static_assert(DirectoryEntryBufferSize == 602);

// Rewinds Directory and reads its first entry into a new buffer held by Entry. Not a folder: the
// status IsDirectory gives; an empty listing: EFI_NOT_FOUND with Entry empty.
[[nodiscard]] EFI_STATUS OpenDirectoryListing(EFI_FILE_PROTOCOL *Directory, PoolPtr<EFI_FILE_INFO> &Entry);

// Reads the next entry into the same buffer. Past the last one the buffer is freed and *End set.
[[nodiscard]] EFI_STATUS ReadNextDirectoryEntry(EFI_FILE_PROTOCOL *Directory, PoolPtr<EFI_FILE_INFO> &Entry,
                                                BOOLEAN *End);
