// A recovery download service for the simulator and the firmware test image: files come from a
// table the test gives, options are kept in the script where the test can read them, and the
// service's own statuses get texts from a second table.
#pragma once

#include "platform/services/RecoveryDownload.h"
#include "platform/uefi/SystemTable.h"

struct RecoveryDownloadFile {
  const CHAR8 *Url;
  const UINT8 *Bytes;
  UINTN Size;
  EFI_STATUS Status; // EFI_SUCCESS hands the bytes out; anything else is the download's failure
};

struct RecoveryDownloadStatusText {
  EFI_STATUS Status;
  const CHAR16 *Text;
};

inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_COUNT = 24; // options 0-23
inline constexpr UINTN RECOVERY_DOWNLOAD_TEXT_OPTION_MAX = 128; // including the NUL

struct RecoveryDownloadOptionValue {
  BOOLEAN Set;
  UINT64 Number;                                  // numeric options
  CHAR8 Text[RECOVERY_DOWNLOAD_TEXT_OPTION_MAX];  // text options
};

struct RecoveryDownloadScript {
  const RecoveryDownloadFile *Files;
  UINTN FileCount;
  const RecoveryDownloadStatusText *Texts;
  UINTN TextCount;
  UINT32 DownloadCalls;
  CHAR8 LastUrl[256]; // the last URL asked for, cut to fit
  RecoveryDownloadOptionValue Options[RECOVERY_DOWNLOAD_OPTION_COUNT];
};

[[nodiscard]] EFI_STATUS InstallRecoveryDownloadStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryDownloadScript *Script,
                                                        EFI_HANDLE *Handle);
RECOVERY_DOWNLOAD_PROTOCOL *RecoveryDownloadStandInInterface();
