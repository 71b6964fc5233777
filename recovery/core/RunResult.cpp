// The text of a recovery result and the screen that shows it.
#include "RecoveryResults.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/RecoveryDownload.h"
#include "recovery/ui/MessageBox.h"
#include "recovery/ui/ProgressDisplay.h"
#include "recovery/ui/RecoveryStrings.h"
#include "FirmwareNotify.h"

namespace {

// The main package's seventy strings are fixed for the other components that read them; the file
// line's prefix is not among them, so it is the one text of the failure screen kept here.
inline constexpr CHAR16 FILE_LINE_FORMAT[] = u"File: %s";
inline constexpr UINTN DESCRIBE_RESULT_BUFFER_SIZE = 512; // bytes: 255 characters and the terminator
inline constexpr EFI_STATUS OWN_RESULT_BITS = RECOVERY_RESULT_BASE;
inline constexpr EFI_STATUS EFI_ERROR_RANGE_END = 0xBFFFFFFFFFFFFFFFULL;

struct ResultText {
  EFI_STATUS Result;
  EFI_STRING_ID Id;
};

constexpr ResultText OwnResultTexts[] = {
    {RECOVERY_DOWNLOAD_URL_MISSING, STR_DOWNLOAD_URL_NOT_CONFIGURED},
    {RECOVERY_CONFIGURATION_URL_MISSING, STR_CONFIG_URL_NOT_CONFIGURED},
    {RECOVERY_RAM_DISK_FAILED, STR_RAM_DISK_FAILED},
    {RECOVERY_INSTALL_FILES_DOWNLOAD_FAILED, STR_INSTALL_FILES_DOWNLOAD_FAILED},
    {RECOVERY_BOOT_FAILED, STR_BOOT_FAILED},
    {RECOVERY_DOWNLOAD_URL_INVALID, STR_INVALID_DOWNLOAD_URL},
    {RECOVERY_MANIFEST_SIGNATURE_BAD, STR_BAD_MANIFEST_SIGNATURE},
    {RECOVERY_FILE_HASH_BAD, STR_BAD_FILE_HASH},
    {RECOVERY_FILE_SAVE_FAILED, STR_FILE_SAVE_ERROR},
    {RECOVERY_FILE_READ_BACK_FAILED, STR_FILE_READ_ERROR},
    {RECOVERY_FILE_DOWNLOAD_FAILED, STR_FILE_DOWNLOAD_ERROR},
    {RECOVERY_FILE_SIZE_BAD, STR_BAD_FILE_SIZE},
    {RECOVERY_TRANSFER_TIMEOUT, STR_NETWORK_TIMEOUT},
    {RECOVERY_FILE_COPY_FAILED, STR_FILE_COPY_ERROR},
    {RECOVERY_NO_VALID_MANIFEST, STR_NO_VALID_MANIFEST},
    {RECOVERY_NO_SOURCE, STR_NO_RECOVERY_SOURCE},
    {RECOVERY_LOCAL_LAUNCH_FAILED, STR_LOCAL_RECOVERY_LAUNCH_FAILED},
    {RECOVERY_NETWORK_RETRIES_EXHAUSTED, STR_DOWNLOAD_RETRIES_EXHAUSTED},
};

// Results for which the failure screen names the file that was being handled.
BOOLEAN NamesFile(EFI_STATUS Result) { return Result >= RECOVERY_FILE_HASH_BAD && Result <= RECOVERY_FILE_COPY_FAILED; }

// A main-package format with one 64-bit value, as a new 512-byte text; an empty text when the
// format is missing.
PoolPtr<CHAR16> FormatWithValue(EFI_STRING_ID Id, EFI_STATUS Value) {
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocateZeroPool(DESCRIBE_RESULT_BUFFER_SIZE)));
  PoolPtr<CHAR16> Format(GetMainString(Id));
  if (Text && Format) {
    (VOID) UnicodeSPrint(Text.get(), DESCRIBE_RESULT_BUFFER_SIZE, Format.get(), Value);
  }
  return Text;
}

PoolPtr<CHAR16> DownloadServiceText(EFI_STATUS Result) {
  auto *Download = LocateService<RECOVERY_DOWNLOAD_PROTOCOL>();
  if (Download == nullptr || Download->DescribeStatus == nullptr) {
    return PoolPtr<CHAR16>();
  }
  PoolPtr<CHAR16> Text;
  if (EFI_ERROR(Download->DescribeStatus(Result, Text.out()))) {
    Text.reset();
  }
  return Text;
}

// The result's own text, before "Execution Status: " is put in front of it.
PoolPtr<CHAR16> ResultOwnText(EFI_STATUS Result) {
  if (Result == EFI_SUCCESS) {
    return PoolPtr<CHAR16>(GetMainString(STR_SUCCESS));
  }
  if (Result >= EFI_ERROR_BIT && Result <= EFI_ERROR_RANGE_END) {
    if (Result == EFI_UNSUPPORTED) {
      return PoolPtr<CHAR16>(GetMainString(STR_ONLY_NBP_SUPPORTED));
    }
    if (Result == EFI_ABORTED) {
      return PoolPtr<CHAR16>(GetMainString(STR_CANCELED_BY_USER));
    }
    return FormatWithValue(STR_INTERNAL_ERROR, Result);
  }
  if ((Result & OWN_RESULT_BITS) == OWN_RESULT_BITS) {
    for (const ResultText &Entry : OwnResultTexts) {
      if (Entry.Result == Result) {
        return PoolPtr<CHAR16>(GetMainString(Entry.Id));
      }
    }
    return FormatWithValue(STR_UNKNOWN_ERROR_CODE, Result);
  }
  if ((Result & RECOVERY_DOWNLOAD_STATUS_BITS) == RECOVERY_DOWNLOAD_STATUS_BITS) {
    PoolPtr<CHAR16> Text = DownloadServiceText(Result);
    if (Text) {
      return Text;
    }
  }
  return FormatWithValue(STR_INTERNAL_ERROR, Result);
}

} // namespace

CHAR16 *DescribeResult(EFI_STATUS Result) {
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocateZeroPool(DESCRIBE_RESULT_BUFFER_SIZE)));
  if (!Text) {
    TRACE_FAILURE("DescribeResult", EFI_OUT_OF_RESOURCES);
    return nullptr;
  }
  PoolPtr<CHAR16> Format(GetMainString(STR_EXECUTION_STATUS));
  PoolPtr<CHAR16> Inner = ResultOwnText(Result);
  if (Format) {
    (VOID) UnicodeSPrint(Text.get(), DESCRIBE_RESULT_BUFFER_SIZE, Format.get(), Inner ? Inner.get() : u"");
  }
  return Text.release();
}

VOID ShowRunFailure(EFI_STATUS Result, UINT32 Trigger) {
  PoolPtr<CHAR16> Title(GetMainString(STR_RETRY_SCREEN_TITLE));
  PoolPtr<CHAR16> Description(DescribeResult(Result));
  PoolPtr<CHAR16> FileLine;
  if (NamesFile(Result) && CurrentFileName != nullptr) {
    FileLine.reset(CatSPrint(FILE_LINE_FORMAT, CurrentFileName));
  }
  const BOOLEAN Retries = Result == RECOVERY_NETWORK_RETRIES_EXHAUSTED;
  PoolPtr<CHAR16> CancelLine(Retries ? GetMainString(STR_OK_OR_CANCEL) : nullptr);

  // A line whose text is missing is left out rather than shown empty.
  const CHAR16 *const Candidates[] = {Description.get(), FileLine.get(), CancelLine.get()};
  const CHAR16 *Lines[3] = {};
  UINTN Count = 0;
  for (const CHAR16 *Line : Candidates) {
    if (Line != nullptr) {
      Lines[Count++] = Line;
    }
  }
  if (Count == 0) {
    TRACE_FAILURE("ShowRunFailure", EFI_NOT_FOUND);
    return;
  }
  UINT64 Selection = 0;
  EFI_STATUS Status = ShowMessageBox(Title.get(), Span<const CHAR16 *const>(Lines, Count),
                                     Retries ? MESSAGE_BOX_OK | MESSAGE_BOX_CANCEL : MESSAGE_BOX_OK, &Selection);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ShowRunFailure", Status);
  }
  if (Retries && !EFI_ERROR(Status) && Selection == MESSAGE_BOX_CANCEL) {
    (VOID) CancelRecovery(Trigger);
  }
}
