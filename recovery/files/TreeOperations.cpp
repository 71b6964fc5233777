#include "RecoveryFiles.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"

namespace {

inline constexpr UINT64 OpenRead = EFI_FILE_MODE_READ;
inline constexpr UINT64 OpenReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
inline constexpr UINT64 OpenCreateReadWrite = EFI_FILE_MODE_CREATE | OpenReadWrite;

bool IsDotEntry(const EFI_FILE_INFO &Entry) {
  return StrCmp(Entry.FileName, u".") == 0 || StrCmp(Entry.FileName, u"..") == 0;
}

bool IsFolderEntry(const EFI_FILE_INFO &Entry) { return (Entry.Attribute & EFI_FILE_DIRECTORY) != 0; }

// Hands every entry of Directory but "." and ".." to Visit; an empty folder is a finished walk.
// The result is the listing's: what a visit does with its entry is its own business and never
// ends the walk early.
template <typename Visitor> EFI_STATUS ForEachEntry(EFI_FILE_PROTOCOL *Directory, const Visitor &Visit) {
  PoolPtr<EFI_FILE_INFO> Entry;
  EFI_STATUS Status = OpenDirectoryListing(Directory, Entry);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  BOOLEAN End = FALSE;
  while (!EFI_ERROR(Status) && !End) {
    if (!IsDotEntry(*Entry.get())) {
      Visit(*Entry.get());
    }
    Status = ReadNextDirectoryEntry(Directory, Entry, &End);
  }
  return Status;
}

// Opens Name in Folder; an empty handle when that fails.
FileHandle OpenEntry(EFI_FILE_PROTOCOL *Folder, const CHAR16 *Name, UINT64 Mode, UINT64 Attributes) {
  FileHandle Entry;
  if (EFI_ERROR(Folder->Open(Folder, Entry.out(), Name, Mode, Attributes))) {
    (void)Entry.release(); // nothing was opened, whatever the out-pointer holds
  }
  return Entry;
}

VOID DeleteEntry(EFI_FILE_PROTOCOL *Directory, const EFI_FILE_INFO &Entry, const CHAR16 *Prefix,
                 const CHAR16 *const *List, UINTN Count) {
  // Without its full path an entry cannot be checked against the list, and neither can anything
  // below it: it is passed over rather than risk deleting what the list protects.
  PoolPtr<CHAR16> Path = MakeNormalisedPath(Prefix, Entry.FileName);
  if (!Path) {
    return;
  }
  FileHandle Child = OpenEntry(Directory, Entry.FileName, OpenReadWrite, 0);
  if (!Child) {
    return;
  }
  if (IsFolderEntry(Entry)) {
    (void)DeleteTreeExcept(Child.get(), Path.get(), List, Count); // best effort; the delete below tells
  }
  if (!IsPathKept(Path.get(), List, Count)) {
    EFI_FILE_PROTOCOL *Doomed = Child.release();
    (void)Doomed->Delete(Doomed); // closes the handle whether or not the file goes
  }
}

VOID CopyFolderEntry(EFI_FILE_PROTOCOL *Source, EFI_FILE_PROTOCOL *Destination, const CHAR16 *Name) {
  FileHandle From = OpenEntry(Source, Name, OpenRead, 0);
  if (!From) {
    return;
  }
  FileHandle To = OpenEntry(Destination, Name, OpenCreateReadWrite, EFI_FILE_DIRECTORY);
  if (!To) {
    return;
  }
  (void)CopyTree(From.get(), To.get());
}

VOID CopyFileEntry(EFI_FILE_PROTOCOL *Source, EFI_FILE_PROTOCOL *Destination, const CHAR16 *Name) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  if (EFI_ERROR(ReadWholeFile(Source, Name, Data.outVoid(), &Size, 0))) {
    return;
  }
  (void)WriteWholeFile(Destination, Name, Data.get(), Size);
}

} // namespace

EFI_STATUS DeleteTreeExcept(EFI_FILE_PROTOCOL *Directory, const CHAR16 *Prefix, const CHAR16 *const *List,
                            UINTN Count) {
  if (Directory == nullptr) {
    TRACE_FAILURE("DeleteTreeExcept", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  return ForEachEntry(Directory,
                      [&](const EFI_FILE_INFO &Entry) { DeleteEntry(Directory, Entry, Prefix, List, Count); });
}

EFI_STATUS CopyTree(EFI_FILE_PROTOCOL *Source, EFI_FILE_PROTOCOL *Destination) {
  if (Source == nullptr || Destination == nullptr) {
    TRACE_FAILURE("CopyTree", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  return ForEachEntry(Source, [&](const EFI_FILE_INFO &Entry) {
    if (IsFolderEntry(Entry)) {
      CopyFolderEntry(Source, Destination, Entry.FileName);
    } else {
      CopyFileEntry(Source, Destination, Entry.FileName);
    }
  });
}
