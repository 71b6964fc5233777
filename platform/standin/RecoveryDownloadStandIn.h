// A recovery download service for the simulator and the firmware test image: files come from a
// table the test gives, options are kept in the script where the test can read them, and the
// service's own statuses get texts from a second table.
#pragma once

#include "RecoveryDownloadOptions.h"
#include "platform/services/RecoveryDownload.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "platform/uefi/SystemTable.h"

struct RecoveryDownloadFile {
  const CHAR8 *Url;
  const UINT8 *Bytes;
  UINTN Size;           // what the service hands out, whatever size the caller expects
  EFI_STATUS Status;    // EFI_SUCCESS hands the bytes out; anything else is the download's failure
  UINT32 ProgressSteps; // progress calls between the first and the last; 0: none
};

struct RecoveryDownloadStatusText {
  EFI_STATUS Status;
  const CHAR16 *Text;
};

struct RecoveryDownloadScript;

// Called before each download is answered, with the URL as asked; it may change the script (a
// file that goes away, a server that stops answering).
typedef VOID (*RECOVERY_DOWNLOAD_BEFORE)(RecoveryDownloadScript *Script, const CHAR8 *Url);

struct RecoveryDownloadScript {
  const RecoveryDownloadFile *Files;
  UINTN FileCount;
  const RecoveryDownloadStatusText *Texts;
  UINTN TextCount;
  UINT32 DownloadCalls;
  CHAR8 LastUrl[256]; // the last URL asked for, without its user information, cut to fit
  RecoveryDownloadOptionValue Options[RECOVERY_DOWNLOAD_OPTION_COUNT];

  // Credentials the server asks for, as a person types them (not encoded). When UserName is set,
  // a URL must carry "user:password@" that decodes to them (else EFI_ACCESS_DENIED), and files
  // are matched on the URL without that part, as a server sees the request.
  const CHAR8 *UserName;
  const CHAR8 *Password;
  BOOLEAN CredentialsMatched; // the last download carried the expected credentials

  // The expected-size option as the last download found it.
  BOOLEAN ExpectedSizeSet;
  UINT64 ExpectedSize;

  RECOVERY_DOWNLOAD_BEFORE BeforeDownload; // optional

  // Files not in the table are read from this folder (optional): the URL's path after the host
  // names the file below it, '/' separated.
  EFI_FILE_PROTOCOL *Folder;
};

// Splits "scheme://[user[:password]@]host/path": the user and password percent-decoded into the
// two buffers (each of Capacity bytes, NUL-terminated; EFI_BUFFER_TOO_SMALL when one does not
// fit), *Rest the URL without the user information written into RestBuffer. A URL without user
// information leaves both empty. Malformed escapes give EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS SplitDownloadUrl(const CHAR8 *Url, CHAR8 *User, CHAR8 *Password, UINTN Capacity,
                                          CHAR8 *RestBuffer, UINTN RestCapacity);

[[nodiscard]] EFI_STATUS InstallRecoveryDownloadStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryDownloadScript *Script,
                                                        EFI_HANDLE *Handle);
RECOVERY_DOWNLOAD_PROTOCOL *RecoveryDownloadStandInInterface();
