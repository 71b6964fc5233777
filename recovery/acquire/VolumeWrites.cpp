// Writing onto the RAM disk: whole files into a volume's root, and the folders a file's path
// passes through.
#include "RecoveryAcquireInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

// Opens Name below Directory as it is, or creates it as a folder. The new handle is written only
// on success, so a failed open never leaves something that looks like a handle.
EFI_STATUS OpenOrCreateFolder(EFI_FILE_PROTOCOL *Directory, const CHAR16 *Name, EFI_FILE_PROTOCOL **Folder) {
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EFI_STATUS Status = Directory->Open(Directory, &Opened, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Opened = nullptr;
    Status = Directory->Open(Directory, &Opened, const_cast<CHAR16 *>(Name),
                             EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_DIRECTORY);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Folder = Opened;
  return EFI_SUCCESS;
}

} // namespace

// The folders are walked one level at a time with one open handle below the caller's, instead of
// one nested call per level: a manifest path of many thousand components must not run the stack
// out. A folder that can be neither opened nor created is tried again together with the next
// component ("a\b" below the same folder), as some file systems only take the longer name.
EFI_STATUS CreateParentDirectories(const CHAR16 *Path, EFI_FILE_PROTOCOL *Directory) {
  if (Path == nullptr || Directory == nullptr) {
    TRACE_FAILURE("CreateParentDirectories", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (IsPathSeparator(*Path)) {
    Path++;
  }
  FileHandle Current; // empty while the caller's Directory is the current one
  CHAR16 Name[DirectoryNameMax + 1];
  UINTN Length = 0;
  EFI_STATUS Remembered = EFI_SUCCESS;
  for (const CHAR16 *Character = Path; *Character != u'\0'; Character++) {
    if (IsPathSeparator(*Character)) {
      Name[Length] = u'\0';
      EFI_FILE_PROTOCOL *Below = Current ? Current.get() : Directory;
      EFI_FILE_PROTOCOL *Folder = nullptr;
      EFI_STATUS Status = OpenOrCreateFolder(Below, Name, &Folder);
      if (!EFI_ERROR(Status)) {
        Current.reset(Folder);
        Length = 0;
        // The rest of the path goes on below the new folder, with its own first separator
        // dropped as the path's first one was.
        if (IsPathSeparator(Character[1])) {
          Character++;
        }
        Remembered = EFI_SUCCESS;
        continue;
      }
      Remembered = Status;
    }
    // A name the buffer cannot hold is refused rather than cut into a different name.
    if (Length >= DirectoryNameMax) {
      TRACE_FAILURE("CreateParentDirectories", EFI_BAD_BUFFER_SIZE);
      return EFI_BAD_BUFFER_SIZE;
    }
    Name[Length++] = *Character;
  }
  if (EFI_ERROR(Remembered)) {
    TRACE_FAILURE("CreateParentDirectories", Remembered);
  }
  return Remembered;
}

EFI_STATUS WriteFileToVolume(const VOID *Data, UINTN Size, EFI_HANDLE Handle, const CHAR16 *FileName) {
  if (Data == nullptr || Size == 0 || Handle == nullptr || FileName == nullptr) {
    TRACE_FAILURE("WriteFileToVolume", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  FileHandle Root = OpenVolumeRoot(Handle);
  if (!Root) {
    TRACE_FAILURE("OpenVolumeRoot", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = WriteWholeFile(Root.get(), FileName, Data, Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteWholeFile", Status);
  }
  return Status;
}
