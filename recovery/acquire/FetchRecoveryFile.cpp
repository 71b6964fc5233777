// One file of the recovery agent from one source: the network path joined to the agent's base
// URL, or the path as the manifest writes it on the embedded device or the local recovery volume.
#include "RecoveryAcquireInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"
#include "recovery/files/RecoveryFiles.h"

EFI_STATUS FetchRecoveryFile(UINT32 Kind, const CHAR16 *Path, VOID **Buffer, UINTN *Size) {
  if (Path == nullptr || Buffer == nullptr || *Buffer != nullptr || Size == nullptr) {
    TRACE_FAILURE("FetchRecoveryFile", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 DeclaredSize = *Size;
  PoolPtr<CHAR16> Url;
  switch (Kind) {
  case SourceNetwork:
    Url = MakeNormalisedPath(AgentBaseUrl, Path);
    if (!Url) {
      TRACE_FAILURE("MakeNormalisedPath", EFI_OUT_OF_RESOURCES);
      return EFI_OUT_OF_RESOURCES;
    }
    break;
  case SourceEmbeddedDevice:
  case SourceLocalDrive:
    break;
  default:
    TRACE_FAILURE("FetchRecoveryFile", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // The screens name the file as the manifest does; the URL may carry credentials.
  (VOID) SetCurrentFileName(Path);
  DisplaySourceKind = Kind;
  switch (Kind) {
  case SourceNetwork:
    return FetchFromNetwork(Url.get(), Buffer, Size, &DeclaredSize, DownloadProgress);
  case SourceEmbeddedDevice:
    return FetchFromEmbeddedDevice(Path, Buffer, Size, &DeclaredSize, DownloadProgress);
  default:
    return FetchFromLocalDrive(Path, Buffer, Size, &DeclaredSize, DownloadProgress);
  }
}
