#include "ManifestText.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"

EFI_STATUS ConvertManifestToText(const UINT8 *Manifest, UINTN ManifestSize, CHAR16 *Text, UINTN TextSize) {
  if (Manifest == nullptr || Text == nullptr || ManifestSize >= MANIFEST_SIZE_LIMIT) {
    TRACE_FAILURE("ConvertManifestToText", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // The terminator goes at index ManifestSize even when a NUL byte ends the text earlier, so the
  // buffer must hold all ManifestSize + 1 characters whatever the content.
  const UINTN TextLength = ManifestSize + 1;
  if (TextSize / sizeof(CHAR16) < TextLength) {
    TRACE_FAILURE("ConvertManifestToText", EFI_BUFFER_TOO_SMALL);
    return EFI_BUFFER_TOO_SMALL;
  }
  // The raw bytes carry no terminator of their own; the bounded copy gives them one and stops at
  // the first NUL byte.
  PoolPtr<CHAR8> Narrow(static_cast<CHAR8 *>(AllocatePool(TextLength)));
  if (!Narrow) {
    TRACE_FAILURE("ConvertManifestToText", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = AsciiStrnCpyS(Narrow.get(), TextLength, reinterpret_cast<const CHAR8 *>(Manifest), ManifestSize);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConvertManifestToText", Status);
    return Status;
  }
  Status = AsciiStrToUnicodeStrS(Narrow.get(), Text, TextLength);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConvertManifestToText", Status);
    return Status;
  }
  Text[ManifestSize] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS SkipManifestHeader(const CHAR16 *Text, UINTN TextLength, UINTN *RecordStart) {
  if (Text == nullptr || RecordStart == nullptr) {
    TRACE_FAILURE("SkipManifestHeader", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < TextLength && Text[Index] != 0; Index++) {
    if (Text[Index] == u'\n') {
      *RecordStart = Index + 1;
      return EFI_SUCCESS;
    }
  }
  TRACE_FAILURE("SkipManifestHeader", EFI_INVALID_PARAMETER);
  return EFI_INVALID_PARAMETER;
}
