// The information log is another component's variable: this driver changes a few fields in place
// and writes back exactly what it read, so fields and trailing bytes it does not know survive.
#include "RecoveryResults.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Variables.h"
#include "recovery/acquire/ManifestCandidates.h"
#include "RecoveryVariables.h"

namespace {

inline constexpr UINT32 RECOVERY_RECORD_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The log as stored, when it exists and is large enough to hold the fields written here. A shorter
// record belongs to some other layout; writing at these offsets would run past it.
EFI_STATUS ReadInfoLog(PoolPtr<UINT8> &Record, UINTN *Size) {
  EFI_STATUS Status =
      ReadVariable(OS_RECOVERY_INFO_LOG_VARIABLE_NAME, &OS_RECOVERY_INFO_LOG_VARIABLE_GUID, Record.outVoid(), Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadInfoLog", Status);
    return Status;
  }
  if (*Size < INFO_LOG_MINIMUM_SIZE) {
    Record.reset();
    TRACE_FAILURE("ReadInfoLog", EFI_BAD_BUFFER_SIZE);
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS WriteRecoveryStatus(EFI_STATUS Result) {
  UINT32 Low = static_cast<UINT32>(Result);
  EFI_STATUS Status = gRT->SetVariable(OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID,
                                       RECOVERY_RECORD_ATTRIBUTES, sizeof(Low), &Low);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteRecoveryStatus", Status);
  }
  return Status;
}

EFI_STATUS WriteAgentVersion(UINT16 Version) {
  EFI_STATUS Status = gRT->SetVariable(OS_RECOVERY_AGENT_VER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID,
                                       RECOVERY_RECORD_ATTRIBUTES, sizeof(Version), &Version);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteAgentVersion", Status);
  }
  return Status;
}

EFI_STATUS WriteInfoLog(const UINT8 *Record, UINTN Size) {
  if (Record == nullptr || Size == 0) {
    TRACE_FAILURE("WriteInfoLog", EFI_NOT_STARTED);
    return EFI_NOT_STARTED;
  }
  return gRT->SetVariable(OS_RECOVERY_INFO_LOG_VARIABLE_NAME, &OS_RECOVERY_INFO_LOG_VARIABLE_GUID,
                          RECOVERY_RECORD_ATTRIBUTES, Size, Record);
}

EFI_STATUS LogCandidates() {
  PoolPtr<UINT8> Record;
  UINTN Size = 0;
  EFI_STATUS Status = ReadInfoLog(Record, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Record[INFO_LOG_CANDIDATE_COUNT] = 0;
  UINT8 Count = 0;
  ManifestCandidate *Candidate = ManifestCandidates[0];
  while (Candidate != nullptr && Count < INFO_LOG_MAX_ENTRIES) {
    UINT8 *Entry = Record.get() + INFO_LOG_ENTRIES + Count * INFO_LOG_ENTRY_SIZE;
    WriteUnaligned16(Entry, Candidate->AgentVersion);
    WriteUnaligned32(Entry + 2, static_cast<UINT32>(Candidate->SourceKind));
    Count++;
    if (EFI_ERROR(NextManifestCandidate(&Candidate))) {
      break;
    }
  }
  Record[INFO_LOG_CANDIDATE_COUNT] = Count;
  Status = WriteInfoLog(Record.get(), Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LogCandidates", Status);
  }
  return Status;
}

EFI_STATUS LogFailureStage(UINT32 Stage) {
  PoolPtr<UINT8> Record;
  UINTN Size = 0;
  EFI_STATUS Status = ReadInfoLog(Record, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  WriteUnaligned32(Record.get() + INFO_LOG_FAILURE_STAGE, Stage);
  Status = WriteInfoLog(Record.get(), Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteInfoLog", Status);
  }
  return Status;
}

// Marks the log once the embedded device holds the new agent.
VOID LogEmbeddedUpdated() {
  PoolPtr<UINT8> Record;
  UINTN Size = 0;
  if (EFI_ERROR(ReadInfoLog(Record, &Size))) {
    return;
  }
  Record[INFO_LOG_EMBEDDED_UPDATED] = 1;
  (VOID) WriteInfoLog(Record.get(), Size);
}
