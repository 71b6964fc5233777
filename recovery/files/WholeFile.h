// Files read and written in one piece, through one pool buffer of the file's full size.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"

// Reads FileName (relative to Directory) into a new pool buffer the caller frees. *Buffer must be
// null on entry (EFI_BAD_BUFFER_SIZE otherwise). A file larger than MaximumSize (0: no limit)
// gives EFI_LOAD_ERROR; an empty file gives EFI_INVALID_PARAMETER, as nothing can be allocated
// for it. On failure *Buffer stays null.
[[nodiscard]] EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *Directory, const CHAR16 *FileName, VOID **Buffer, UINTN *Size,
                                       UINTN MaximumSize);

// Creates or opens FileName and makes it hold exactly Size bytes of Data, flushed. A full volume
// is reported as EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS WriteWholeFile(EFI_FILE_PROTOCOL *Directory, const CHAR16 *FileName, const VOID *Data,
                                        UINTN Size);
