// Unattended network recoveries try a failed file again, with a countdown between attempts, but
// only as often as the per-boot budget allows: the budget counts failed attempts over the whole
// boot, so a network that keeps failing cannot hold the machine in recovery for ever.
#include "RecoveryAcquireInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/ServiceLookup.h"
#include "recovery/ui/ChoiceDialog.h"
#include "recovery/ui/StringPackageData.h"

IMAGE_STATE(RecoveryAcquire) constinit UINT64 DownloadFailureCount = 0;
IMAGE_STATE_REGISTER(RecoveryAcquire);

namespace {

constexpr UINT32 SecondsPerDelayUnit = 5 * 60;
constexpr RetryPolicy DefaultRetryPolicy = {SecondsPerDelayUnit, 3};

BOOLEAN BelowLimit(const RetryPolicy &Policy) { return Policy.Limit == 0 || DownloadFailureCount < Policy.Limit; }

VOID ShowRetryCountdown(const RetryPolicy &Policy) {
  constexpr EFI_STRING_ID Lines[] = {STR_DOWNLOAD_RETRY_NOTICE};
  constexpr EFI_STRING_ID Options[] = {STR_RETRY_NOW};
  UINT64 Selection = 0;
  // The timer running out and "Retry Now" both lead to the next attempt.
  (VOID) ShowChoiceDialog(STR_SOURCE_MENU_TITLE, Span<const EFI_STRING_ID>(Lines), Span<const EFI_STRING_ID>(Options),
                          0, &Selection, TRUE, static_cast<UINT16>(Policy.DelaySeconds), FALSE);
}

} // namespace

RetryPolicy ReadRetryPolicy() {
  auto *Settings = LocateService<RECOVERY_SETTINGS_PROTOCOL>();
  UINT8 Flags[RECOVERY_FLAGS_SIZE] = {};
  if (Settings == nullptr || EFI_ERROR(Settings->GetConfigFlags(Flags, sizeof(Flags)))) {
    return DefaultRetryPolicy;
  }
  UINT64 Value = ReadUnaligned64(Flags);
  RetryPolicy Policy;
  Policy.DelaySeconds =
      static_cast<UINT32>((Value & RECOVERY_CONFIG_RETRY_DELAY_MASK) >> RECOVERY_CONFIG_RETRY_DELAY_SHIFT) *
      SecondsPerDelayUnit;
  Policy.Limit = static_cast<UINT32>((Value & RECOVERY_CONFIG_FAILED_LIMIT_MASK) >> RECOVERY_CONFIG_FAILED_LIMIT_SHIFT);
  return Policy;
}

EFI_STATUS FetchWithRetry(UINT32 Kind, const CHAR16 *Path, VOID **Buffer, UINTN *Size) {
  // Arguments no attempt could ever take are the caller's mistake, not failed attempts.
  if (Path == nullptr || Buffer == nullptr || *Buffer != nullptr || Size == nullptr ||
      (Kind != SourceNetwork && Kind != SourceEmbeddedDevice && Kind != SourceLocalDrive)) {
    TRACE_FAILURE("FetchWithRetry", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const RetryPolicy Policy = ReadRetryPolicy();
  const UINTN DeclaredSize = *Size;
  for (;;) {
    *Size = DeclaredSize;
    EFI_STATUS Status = FetchRecoveryFile(Kind, Path, Buffer, Size);
    if (!EFI_ERROR(Status)) {
      if (BelowLimit(Policy)) {
        return EFI_SUCCESS;
      }
      // The budget was used up before: the file arrived, but the boot has to end first.
      FreeAndClear(*Buffer);
      TRACE_FAILURE("FetchWithRetry", RECOVERY_NETWORK_RETRIES_EXHAUSTED);
      return RECOVERY_NETWORK_RETRIES_EXHAUSTED;
    }
    if (*Buffer != nullptr) {
      FreeAndClear(*Buffer); // whatever a failing source left behind is not a file
    }
    DownloadFailureCount++;
    if (!BelowLimit(Policy)) {
      TRACE_FAILURE("FetchWithRetry", RECOVERY_NETWORK_RETRIES_EXHAUSTED);
      return RECOVERY_NETWORK_RETRIES_EXHAUSTED;
    }
    if (Policy.DelaySeconds != 0) {
      ShowRetryCountdown(Policy);
    }
  }
}
