// One candidate onto the RAM disk. Every listed file is checked against its digest twice: once as
// it arrived and once as the RAM disk gives it back, because the agent boots from what is stored,
// not from what was fetched. Nothing is left on the RAM disk as staged unless both checks held;
// on a failure the run wipes the volume before it tries the next candidate.
#include "RecoveryAcquireInternal.h"

#include "FileDigest.h"
#include "ManifestRecord.h"
#include "ManifestText.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

constexpr CHAR16 ManifestName[] = u"recovery.mft";
constexpr CHAR16 SignatureName[] = u"recovery.sig";

BOOLEAN IsDotComponent(const CHAR16 *Start, UINTN Length) {
  return (Length == 1 && Start[0] == u'.') || (Length == 2 && Start[0] == u'.' && Start[1] == u'.');
}

// The record's file, fetched, checked, written and read back. The buffers live only as long as
// this one record.
EFI_STATUS StageRecord(const ManifestRecord &Record, const ManifestCandidate &Candidate, UINT32 Trigger,
                       EFI_HANDLE RamDisk, EFI_FILE_PROTOCOL *Root) {
  EFI_STATUS Status = CreateParentDirectories(Record.Path, Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<UINT8> File;
  UINTN Size = static_cast<UINTN>(Record.Size);
  const BOOLEAN Retry = Candidate.SourceKind == SourceNetwork && Trigger == TriggerApplication;
  Status = Retry ? FetchWithRetry(Candidate.SourceKind, Record.Path, File.outVoid(), &Size)
                 : FetchRecoveryFile(Candidate.SourceKind, Record.Path, File.outVoid(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FetchRecordFile", Status);
    return Status;
  }
  Status = VerifyFileDigest(File.get(), Size, Record.Digest);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("VerifyFetchedDigest", Status);
    return RECOVERY_FILE_HASH_BAD;
  }
  PoolPtr<CHAR16> StoredPath(StrDuplicate(Record.Path));
  if (!StoredPath) {
    TRACE_FAILURE("StageRecord", EFI_OUT_OF_RESOURCES);
    return RECOVERY_FILE_SAVE_FAILED;
  }
  ConvertPathSeparators(StoredPath.get(), PathSeparatorsToBackslash);
  Status = WriteFileToVolume(File.get(), Size, RamDisk, StoredPath.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteRecordFile", Status);
    return RECOVERY_FILE_SAVE_FAILED;
  }
  File.reset();
  PoolPtr<UINT8> Stored;
  UINTN StoredSize = 0;
  Status =
      ReadFileFromVolume(RamDisk, StoredPath.get(), Stored.outVoid(), &StoredSize, static_cast<UINTN>(Record.Size));
  if (!EFI_ERROR(Status)) {
    Status = VerifyFileDigest(Stored.get(), StoredSize, Record.Digest);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("VerifyStoredDigest", Status);
    return RECOVERY_FILE_READ_BACK_FAILED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS StageFiles(EFI_HANDLE RamDisk, const ManifestCandidate &Candidate, UINT32 Trigger) {
  // The text needs two bytes per manifest byte and a terminator; a manifest the parser would
  // refuse anyway is refused before that size is worked out.
  if (Candidate.Manifest == nullptr || Candidate.Signature == nullptr ||
      Candidate.ManifestSize >= MANIFEST_SIZE_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN ManifestSize = static_cast<UINTN>(Candidate.ManifestSize);
  const UINTN TextSize = ManifestSize * 2 + 2;
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocatePool(TextSize)));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ConvertManifestToText(Candidate.Manifest, ManifestSize, Text.get(), TextSize);
  UINTN Position = 0;
  if (!EFI_ERROR(Status)) {
    Status = SkipManifestHeader(Text.get(), ManifestSize, &Position);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadManifestText", Status);
    return Status;
  }
  Status = WriteFileToVolume(Candidate.Manifest, ManifestSize, RamDisk, ManifestName);
  if (!EFI_ERROR(Status)) {
    Status =
        WriteFileToVolume(Candidate.Signature, static_cast<UINTN>(Candidate.SignatureSize), RamDisk, SignatureName);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Root = OpenVolumeRoot(RamDisk);
  if (!Root) {
    TRACE_FAILURE("OpenVolumeRoot", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  UINTN RecordCount = 0;
  for (;;) {
    ManifestRecord Record;
    UINTN Consumed = 0;
    Status = ReadManifestRecord(Text.get() + Position, &Record, &Consumed);
    if (Status == EFI_NOT_FOUND) {
      // The list ends at the first line that is not a record.
      return RecordCount == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      // A record that could not be read (no memory, a failing regular-expression service) is not
      // the end of the list: staging on would boot an agent with files missing.
      TRACE_FAILURE("ReadManifestRecord", Status);
      return Status;
    }
    PoolPtr<CHAR16> RecordPath(Record.Path);
    if (IsPathRefused(Record.Path)) {
      TRACE_FAILURE("ProtectedFirmwareFolder", EFI_SECURITY_VIOLATION);
      return EFI_SECURITY_VIOLATION;
    }
    RecordCount++;
    Status = StageRecord(Record, Candidate, Trigger, RamDisk, Root.get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Position += Consumed;
  }
}

} // namespace

BOOLEAN IsPathRefused(const CHAR16 *Path) {
  if (Path == nullptr) {
    return TRUE;
  }
  while (IsPathSeparator(*Path)) {
    Path++;
  }
  // Components are checked on the path as written: "efi/x/../kx/devfw" names the protected folder
  // however it is spelt, so no path may climb or stand still.
  const CHAR16 *Start = Path;
  for (const CHAR16 *Character = Path;; Character++) {
    if (*Character == u'\0' || IsPathSeparator(*Character)) {
      UINTN Length = static_cast<UINTN>(Character - Start);
      if (Length == 0 || IsDotComponent(Start, Length)) {
        return TRUE;
      }
      if (*Character == u'\0') {
        break;
      }
      Start = Character + 1;
    }
  }
  return IsPathKept(Path, ProtectedFirmwareFolder, ArrayCount(ProtectedFirmwareFolder));
}

EFI_STATUS StageCandidateFiles(EFI_HANDLE RamDisk, ManifestCandidate *Candidate, UINT32 Trigger) {
  if (RamDisk == nullptr || Candidate == nullptr) {
    TRACE_FAILURE("StageCandidateFiles", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = StageFiles(RamDisk, *Candidate, Trigger);
  if (EFI_ERROR(Status)) {
    const RecoveryAcquireHooks &Hooks = AcquireHooks();
    if (Hooks.LogFailureStage != nullptr) {
      (VOID) Hooks.LogFailureStage(FailureStageStaging);
    }
    TRACE_FAILURE("StageCandidateFiles", Status);
  }
  return Status;
}
