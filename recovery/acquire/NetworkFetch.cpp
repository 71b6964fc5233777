// A download through the platform's download service. The network is brought up before and put
// back after every single file, and the service is told the size the manifest declares for the
// duration of that one download only, so that no file's setting leaks into the next.
#include "RecoveryAcquireInternal.h"
#include "RecoveryNetwork.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"

namespace {

// Each character's low 8 bits, as the service takes URLs.
PoolPtr<CHAR8> NarrowUrl(const CHAR16 *Url) {
  UINTN Length = StrnLenS(Url, SAFE_STRING_MAX);
  if (Length >= SAFE_STRING_MAX) {
    return PoolPtr<CHAR8>();
  }
  PoolPtr<CHAR8> Narrow(static_cast<CHAR8 *>(AllocatePool(Length + 1)));
  if (Narrow) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Narrow[Index] = static_cast<CHAR8>(Url[Index] & 0xFF);
    }
    Narrow[Length] = '\0';
  }
  return Narrow;
}

EFI_STATUS DownloadWithExpectedSize(RECOVERY_DOWNLOAD_PROTOCOL *Service, const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                                    const UINT64 *ExpectedSize, RECOVERY_DOWNLOAD_PROGRESS Progress) {
  if (ExpectedSize == nullptr) {
    return Service->Download(Service, Url, Buffer, Size, Progress);
  }
  UINT64 Saved = 0;
  EFI_STATUS Status = Service->GetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Saved);
  if (Status == EFI_NOT_FOUND) {
    Saved = 0; // never set counts as unset
  } else if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GetOption(ExpectedSize)", Status);
    return Status;
  }
  UINT64 Expected = *ExpectedSize;
  Status = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Expected);
  if (!EFI_ERROR(Status)) {
    Status = Service->Download(Service, Url, Buffer, Size, Progress);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("Download", Status);
    }
  } else {
    TRACE_FAILURE("SetOption(ExpectedSize)", Status);
  }
  // Whatever the download did, the service goes back to the setting it had.
  EFI_STATUS Restored = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Saved);
  if (EFI_ERROR(Restored)) {
    TRACE_FAILURE("SetOption(ExpectedSize restore)", Restored);
  }
  return Status;
}

} // namespace

EFI_STATUS FetchFromNetwork(const CHAR16 *Url, VOID **Buffer, UINTN *Size, const UINT64 *ExpectedSize,
                            RECOVERY_DOWNLOAD_PROGRESS Progress) {
  if (Url == nullptr || Buffer == nullptr || Size == nullptr) {
    TRACE_FAILURE("FetchFromNetwork", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConfigureRecoveryNetwork(RecoveryNetworkUp);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConfigureRecoveryNetwork(up)", Status);
  } else {
    RECOVERY_DOWNLOAD_PROTOCOL *Service = nullptr;
    Status = LocateService(&Service);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("LocateRecoveryDownload", Status);
    } else {
      // The URL may hold the credentials: it is cleared before its pool goes back.
      PoolPtr<CHAR8> Narrow = NarrowUrl(Url);
      if (!Narrow) {
        Status = EFI_OUT_OF_RESOURCES;
        TRACE_FAILURE("FetchFromNetwork", Status);
      } else {
        Status = DownloadWithExpectedSize(Service, Narrow.get(), Buffer, Size, ExpectedSize, Progress);
        ZeroMem(Narrow.get(), AsciiStrLen(Narrow.get()));
      }
    }
  }
  (VOID) ConfigureRecoveryNetwork(RecoveryNetworkDown);
  return Status;
}
