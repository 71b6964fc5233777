// Whole folder trees: deleting one except what a keep-list names, and copying one to another
// volume. Both are best effort: only a failure to list a folder (and a missing argument) reaches
// the caller; an entry that cannot be opened, read, written or deleted is passed over.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"

// Deletes everything below Directory whose path is not kept by List (see IsPathKept). Prefix is
// Directory's own path from the volume root, or null for the root. Folders on the way to a kept
// path are kept themselves. A Directory that is no folder or lists nothing gives EFI_SUCCESS.
[[nodiscard]] EFI_STATUS DeleteTreeExcept(EFI_FILE_PROTOCOL *Directory, const CHAR16 *Prefix, const CHAR16 *const *List,
                                          UINTN Count);

// Recreates the tree below Source in Destination, file by file and byte for byte. Empty files are
// not copied, as they cannot be read whole.
[[nodiscard]] EFI_STATUS CopyTree(EFI_FILE_PROTOCOL *Source, EFI_FILE_PROTOCOL *Destination);
