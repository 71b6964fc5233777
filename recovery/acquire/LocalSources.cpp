// The two local sources: the embedded recovery device and the volume labelled "TM_AED" on the
// local drive. Both read the file whole with the declared size as the limit, and both answer
// every failure with the bad-file code, which is what the run's screens tell the user.
#include "RecoveryAcquireInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/services/VolumePolicy.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

constexpr CHAR16 RecoveryVolumeLabel[] = u"TM_AED";

// The total is fixed at 100, so Done is a percentage. A null Progress is accepted, and the
// callback's own result is dropped, so it cannot stop a fetch.
VOID Report(RECOVERY_DOWNLOAD_PROGRESS Progress, UINT64 Done) {
  if (Progress != nullptr) {
    (VOID) Progress(100, Done);
  }
}

// The marker protocol's presence on the handle is the whole answer; the interface pointer it
// returns is not used.
BOOLEAN IsExcluded(EFI_HANDLE Handle) {
  VOID *Marker = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &EXCLUDED_VOLUME_PROTOCOL_GUID, &Marker));
}

// The first volume in handle order that is not excluded and carries the label wins; later ones are
// not looked at. The handle is copied out, so it outlives the buffer it was listed in.
EFI_STATUS FindRecoveryVolume(EFI_HANDLE *Volume) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  // A successful look-up with no handles becomes EFI_NOT_FOUND, so success here means *Volume was
  // set.
  if (EFI_ERROR(Status) || Count == 0) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (IsExcluded(Handles[Index])) {
      continue;
    }
    FileHandle Root = OpenVolumeRoot(Handles[Index]);
    if (Root && IsRecoveryVolume(Root.get())) {
      *Volume = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Returns 0 for a missing or unrepresentable size, which puts no limit on the read. Where UINTN
// has 32 bits, 0x100000000 takes this path instead of being cut down by the cast.
UINTN MaximumOf(const UINT64 *DeclaredSize) {
  if (DeclaredSize == nullptr) {
    return 0;
  }
  // A declaration beyond what a buffer can hold limits nothing a buffer could hold.
  return *DeclaredSize > ~UINTN(0) ? 0 : static_cast<UINTN>(*DeclaredSize);
}

} // namespace

BOOLEAN IsRecoveryVolume(EFI_FILE_PROTOCOL *Root) {
  if (Root == nullptr) {
    return FALSE;
  }
  UINTN Size = 0;
  // This first call has no buffer and only asks for the size, so EFI_BUFFER_TOO_SMALL is the
  // expected answer; anything else, even success, means there is no label to compare.
  if (Root->GetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL ||
      Size < sizeof(CHAR16)) {
    return FALSE;
  }
  // One terminator more than the file system asked for, so a label it did not end stops here.
  PoolPtr<CHAR16> Label(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
  if (!Label || EFI_ERROR(Root->GetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, Label.get()))) {
    return FALSE;
  }
  const UINTN Characters = Size / sizeof(CHAR16);
  // The array's own terminator is compared too, so "TM_AED2" fails at index 6. An unterminated
  // "TM_AED" has Size 12 and Characters 6; index 6 is still below 7 and reads the extra zeroed
  // character, so it matches.
  for (UINTN Index = 0; Index < ArrayCount(RecoveryVolumeLabel); Index++) {
    if (Index >= Characters + 1 || Label[Index] != RecoveryVolumeLabel[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Both local sources read through here. The real status is passed back and traced; the fetch
// functions turn it into the bad-file code.
EFI_STATUS ReadFileFromVolume(EFI_HANDLE Handle, const CHAR16 *FileName, VOID **Buffer, UINTN *Size,
                              UINTN MaximumSize) {
  FileHandle Root = OpenVolumeRoot(Handle);
  if (!Root) {
    TRACE_FAILURE("OpenVolumeRoot", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReadWholeFile(Root.get(), FileName, Buffer, Size, MaximumSize);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadWholeFile", Status);
  }
  return Status;
}

EFI_STATUS FetchFromLocalDrive(const CHAR16 *Path, VOID **Buffer, UINTN *Size, const UINT64 *DeclaredSize,
                               RECOVERY_DOWNLOAD_PROGRESS Progress) {
  EFI_HANDLE Volume = nullptr;
  EFI_STATUS Status = FindRecoveryVolume(&Volume);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FindRecoveryVolume", Status);
    return RECOVERY_FILE_HASH_BAD;
  }
  Report(Progress, 5);
  Status = ReadFileFromVolume(Volume, Path, Buffer, Size, MaximumOf(DeclaredSize));
  // Sent after a failed read as well, so 100 means finished, not succeeded. When no volume was
  // found, no progress is reported at all.
  Report(Progress, 100);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FetchFromLocalDrive", Status);
    return RECOVERY_FILE_HASH_BAD;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FetchFromEmbeddedDevice(const CHAR16 *Path, VOID **Buffer, UINTN *Size, const UINT64 *DeclaredSize,
                                   RECOVERY_DOWNLOAD_PROGRESS Progress) {
  Report(Progress, 5);
  // Stands as the result when a pointer is missing, so that case still reaches the final progress
  // report and the shared error exit.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Path != nullptr && Buffer != nullptr && Size != nullptr) {
    const RecoveryAcquireHooks &Hooks = AcquireHooks();
    EFI_HANDLE Device = nullptr;
    // A hook that was not supplied counts as a device that is not there.
    Status = Hooks.LocateEmbeddedDevice != nullptr ? Hooks.LocateEmbeddedDevice(&Device) : EFI_NOT_FOUND;
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("LocateEmbeddedDevice", Status);
    } else {
      Status = ReadFileFromVolume(Device, Path, Buffer, Size, MaximumOf(DeclaredSize));
    }
  }
  Report(Progress, 100);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FetchFromEmbeddedDevice", Status);
    return RECOVERY_FILE_HASH_BAD;
  }
  return EFI_SUCCESS;
}
