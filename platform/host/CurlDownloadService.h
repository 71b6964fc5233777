// A recovery download service for host tests that moves real files: http:// and ftp:// through
// libcurl, from servers the test runs on the loopback address. It keeps the numbered options,
// honours the expected-size option, reports progress in bytes and answers with its own status
// codes, which DescribeStatus puts into words. User name and password may come percent-encoded in
// the URL; they are decoded, handed to libcurl apart from the URL, and never written anywhere: the
// timeline sees the URL without them and every status text is fixed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/services/RecoveryDownload.h"
#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

// The service's own statuses (bits 63, 62 and 16 set).
inline constexpr EFI_STATUS DOWNLOAD_URL_REFUSED = 0xC000000000010001ULL;
inline constexpr EFI_STATUS DOWNLOAD_CONNECT_FAILED = 0xC000000000010002ULL;
inline constexpr EFI_STATUS DOWNLOAD_LOGIN_REFUSED = 0xC000000000010003ULL;
inline constexpr EFI_STATUS DOWNLOAD_FILE_NOT_FOUND = 0xC000000000010004ULL;
inline constexpr EFI_STATUS DOWNLOAD_SERVER_ERROR = 0xC000000000010005ULL;
inline constexpr EFI_STATUS DOWNLOAD_INTERRUPTED = 0xC000000000010006ULL;
inline constexpr EFI_STATUS DOWNLOAD_SIZE_MISMATCH = 0xC000000000010007ULL;
inline constexpr EFI_STATUS DOWNLOAD_TIMED_OUT = 0xC000000000010008ULL;
inline constexpr EFI_STATUS DOWNLOAD_HOST_UNKNOWN = 0xC000000000010009ULL;
inline constexpr EFI_STATUS DOWNLOAD_FAILED = 0xC00000000001000AULL;

struct CurlDownloadTimeouts {
  long ConnectSeconds = 10;
  // A transfer that moves nothing for this long has stalled and ends with DOWNLOAD_TIMED_OUT.
  long StallSeconds = 30;
};

class CurlDownloadService {
public:
  CurlDownloadService(EFI_BOOT_SERVICES *BootServices, Timeline &Log, CurlDownloadTimeouts Timeouts = {});
  ~CurlDownloadService();
  CurlDownloadService(const CurlDownloadService &) = delete;
  CurlDownloadService &operator=(const CurlDownloadService &) = delete;

  // On a handle of its own; DescribeStatus takes no interface pointer, so one service at a time.
  EFI_STATUS Install();
  RECOVERY_DOWNLOAD_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  EFI_STATUS Download(const CHAR8 *Url, VOID **Buffer, UINTN *Size, RECOVERY_DOWNLOAD_PROGRESS Progress);
  EFI_STATUS SetOption(UINTN Option, const VOID *Value);
  EFI_STATUS GetOption(UINTN Option, VOID *Value) const;
  EFI_STATUS DescribeStatus(EFI_STATUS Status, CHAR16 **Text) const;

  // What each transfer left behind: the URL as sent (without credentials) and the status.
  struct TransferRecord {
    std::string Url;
    EFI_STATUS Status;
    UINT64 Bytes;
  };
  const std::vector<TransferRecord> &Transfers() const { return Transfers_; }

private:
  struct Instance {
    RECOVERY_DOWNLOAD_PROTOCOL Protocol;
    CurlDownloadService *Service;
  };
  struct OptionValue {
    UINT64 Number = 0;
    std::string Text;
  };
  friend struct CurlDownloadCalls;

  EFI_BOOT_SERVICES *BootServices_;
  Timeline &Log_;
  CurlDownloadTimeouts Timeouts_;
  Instance Instance_{};
  EFI_HANDLE Handle_ = nullptr;
  std::map<UINTN, OptionValue> Options_;
  std::vector<TransferRecord> Transfers_;
};

} // namespace sim
