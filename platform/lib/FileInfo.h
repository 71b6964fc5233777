// The information record of an open file, read into a buffer that grows as the file system asks.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"

// A pool record the caller frees, or null. InitialSize is the first buffer's size in bytes; the
// file system answers EFI_BUFFER_TOO_SMALL with the size it needs when that is too little.
EFI_FILE_INFO *QueryFileInfo(EFI_FILE_PROTOCOL *File, UINTN InitialSize);
