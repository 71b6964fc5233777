// What a recovery run leaves behind: the text shown for its result and the failure screen, the
// status and agent-version variables, the information log another component created, and the
// update of the embedded recovery device after a successful staging.
#pragma once

#include "platform/uefi/Base.h"
#include "recovery/common/RecoveryResultCodes.h"

inline constexpr const CHAR16 *OS_RECOVERY_AGENT_VER_VARIABLE_NAME = u"OsRecoveryAgentVer";
inline constexpr const CHAR16 *OS_RECOVERY_INFO_LOG_VARIABLE_NAME = u"OsRecoveryInfoLog";
inline constexpr EFI_GUID OS_RECOVERY_INFO_LOG_VARIABLE_GUID = {
    0xec8feb88, 0xb1d1, 0x4f0f, {0xab, 0x9f, 0x86, 0xcd, 0xb5, 0x3e, 0xa4, 0x45}};

// The fields of the information log this driver changes; everything else is kept as read.
inline constexpr UINTN INFO_LOG_MINIMUM_SIZE = 48;
inline constexpr UINTN INFO_LOG_CANDIDATE_COUNT = 0;
inline constexpr UINTN INFO_LOG_ENTRIES = 1;
inline constexpr UINTN INFO_LOG_ENTRY_SIZE = 6; // AgentVersion (2), SourceKind (4)
inline constexpr UINTN INFO_LOG_MAX_ENTRIES = 4;
inline constexpr UINTN INFO_LOG_EMBEDDED_UPDATED = 40;
inline constexpr UINTN INFO_LOG_FAILURE_STAGE = 44;
static_assert(INFO_LOG_ENTRIES + INFO_LOG_MAX_ENTRIES * INFO_LOG_ENTRY_SIZE == 25);
static_assert(INFO_LOG_FAILURE_STAGE + 4 == INFO_LOG_MINIMUM_SIZE);

inline constexpr UINT32 FailureStageEmbeddedUpdate = 3;
inline constexpr UINT32 FailureStageAgentConfiguration = 4;
inline constexpr UINT32 FailureStageLoadOption = 5;

// The text of Result: "Execution Status: " and the result's own text, at most 255 characters, in
// a new 512-byte pool buffer the caller frees (null only when that buffer cannot be had).
CHAR16 *DescribeResult(EFI_STATUS Result);
// The failure screen of a run that ended with Result; for the network retry code the user may end
// the recovery there (CancelRecovery of Trigger).
VOID ShowRunFailure(EFI_STATUS Result, UINT32 Trigger);

// OsRecoveryStatus = the low 32 bits of Result; OsRecoveryAgentVer = Version. Failures are ignored
// by the run and only returned.
[[nodiscard]] EFI_STATUS WriteRecoveryStatus(EFI_STATUS Result);
[[nodiscard]] EFI_STATUS WriteAgentVersion(UINT16 Version);

// Writes Size bytes of Record back as the information log. EFI_NOT_STARTED for no record or size.
[[nodiscard]] EFI_STATUS WriteInfoLog(const UINT8 *Record, UINTN Size);
// Stores the candidate table (at most four entries) in the log. The read status when there is
// no log: it is never created here.
[[nodiscard]] EFI_STATUS LogCandidates();
// Stores Stage as the log's failure stage.
EFI_STATUS LogFailureStage(UINT32 Stage);
// Sets the log's mark that the embedded device holds the staged agent.
VOID LogEmbeddedUpdated();

// The file-system handle of the embedded recovery device. EFI_INVALID_PARAMETER for a null
// Handle; the services' failures; EFI_NOT_FOUND when no volume matches.
[[nodiscard]] EFI_STATUS LocateEmbeddedDevice(EFI_HANDLE *Handle);
// Replaces what the embedded device holds (apart from its protected firmware folder) with the
// RAM disk's tree. Failures are logged as stage 3 and returned.
[[nodiscard]] EFI_STATUS UpdateEmbeddedDevice(EFI_HANDLE RamDisk);
