// The file helpers the recovery shares: a volume's root and file information, folder listing,
// whole-file reads and writes, paths, and whole-tree delete and copy.
#pragma once

#include "platform/lib/Owners.h"
#include "platform/uefi/Base.h"
#include "platform/uefi/SimpleFileSystem.h"

// A volume's root and what the file-information record says about an open file.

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

// Walking a folder one entry at a time through a single fixed-size information record.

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

// Files read and written in one piece, through one pool buffer of the file's full size.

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

// Paths on a volume: joining, the normalised '/'-separated form, and the keep-list test that
// decides which paths a tree delete leaves alone.

// Modes of ConvertPathSeparators; any other value leaves the path as it is.
inline constexpr UINTN PathSeparatorsToSlash = 0;
inline constexpr UINTN PathSeparatorsToBackslash = 1;

// Both '\' and '/' separate path components wherever a path is read.
constexpr bool IsPathSeparator(CHAR16 Character) { return Character == u'\\' || Character == u'/'; }

VOID ConvertPathSeparators(CHAR16 *Path, UINTN Mode);

// Base followed by Tail, with a '/' between them only when Base does not end in a separator and
// Tail does not begin with one (so both separators stay when each has one). An empty Base gives
// Tail alone. Empty on a missing argument, a result over the safe-string limit, or no memory.
[[nodiscard]] PoolPtr<CHAR16> JoinPath(const CHAR16 *Base, const CHAR16 *Tail);

// The join of both, or a copy of whichever is given, with every '\' turned into '/'; empty when
// neither is given.
[[nodiscard]] PoolPtr<CHAR16> MakeNormalisedPath(const CHAR16 *Base, const CHAR16 *Tail);

// TRUE when Path and Entry agree up to the shorter one's length and the longer one goes on at a
// component boundary there: Path is a folder on the way to Entry, Entry itself, or inside it. A
// missing Path or Entry matches. Characters are compared exactly.
BOOLEAN PathPrefixMatches(const CHAR16 *Path, const CHAR16 *Entry);

// TRUE when Path, with its separators turned into '/' and its letters A-Z into lower case,
// matches one of the Count entries of List (which are written in that form already). An absent
// list or a count of 0 keeps nothing.
BOOLEAN IsPathKept(const CHAR16 *Path, const CHAR16 *const *List, UINTN Count);

// Whole folder trees: deleting one except what a keep-list names, and copying one to another
// volume. Both are best effort: only a failure to list a folder (and a missing argument) reaches
// the caller; an entry that cannot be opened, read, written or deleted is passed over.

// Deletes everything below Directory whose path is not kept by List (see IsPathKept). Prefix is
// Directory's own path from the volume root, or null for the root. Folders on the way to a kept
// path are kept themselves. A Directory that is no folder or lists nothing gives EFI_SUCCESS.
[[nodiscard]] EFI_STATUS DeleteTreeExcept(EFI_FILE_PROTOCOL *Directory, const CHAR16 *Prefix, const CHAR16 *const *List,
                                          UINTN Count);

// Recreates the tree below Source in Destination, file by file and byte for byte. Empty files are
// not copied, as they cannot be read whole.
[[nodiscard]] EFI_STATUS CopyTree(EFI_FILE_PROTOCOL *Source, EFI_FILE_PROTOCOL *Destination);
