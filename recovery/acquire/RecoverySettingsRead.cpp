// The recovery settings service's record turned into the settings the run works with: the key as
// it is, the three strings narrowed to 8 bits. The service's strings are freed here whatever
// happens, so no copy of a credential outlives the call in the service's form.
#include "RecoveryAcquire.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"

namespace {

// Low 8 bits of each character, into a new buffer of length + 1 bytes. A character whose low byte
// is 0 ends the narrowed text, so the copy stops there: the characters after it would sit past the
// terminator, where clearing the secret (which goes by the text's length) never reaches them.
EFI_STATUS Narrow(const CHAR16 *Text, CHAR8 **Narrowed) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StrnLenS(Text, SAFE_STRING_MAX);
  if (Length >= SAFE_STRING_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if ((Text[Index] & 0xFF) == 0) {
      Length = Index;
      break;
    }
  }
  auto *Copy = static_cast<CHAR8 *>(AllocatePool(Length + 1));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Copy[Index] = static_cast<CHAR8>(Text[Index] & 0xFF);
  }
  Copy[Length] = '\0';
  *Narrowed = Copy;
  return EFI_SUCCESS;
}

// Clears a secret before its pool goes back.
VOID FreeSecret(CHAR8 *&Text) {
  if (Text != nullptr) {
    ZeroMem(Text, AsciiStrLen(Text));
  }
  FreeAndClear(Text);
}

VOID FreeSecret(CHAR16 *&Text) {
  if (Text != nullptr) {
    ZeroMem(Text, StrLen(Text) * sizeof(CHAR16));
  }
  FreeAndClear(Text);
}

} // namespace

VOID FreeRecoverySettings(RecoverySettings *Settings) {
  if (Settings == nullptr) {
    return;
  }
  FreeSecret(Settings->UserName);
  FreeSecret(Settings->Password);
  FreeAndClear(Settings->Url);
  ZeroMem(Settings->Key, sizeof(Settings->Key));
}

EFI_STATUS ReadRecoverySettings(UINT32 Kind, RecoverySettings *Settings) {
  if (Settings == nullptr || Kind >= 3) {
    TRACE_FAILURE("ReadRecoverySettings", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  RECOVERY_SETTINGS_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = LocateService(&Service);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateRecoverySettings", Status);
    return Status;
  }
  PoolPtr<RecoverySettingsRecord> Record = AllocateZeroed<RecoverySettingsRecord>();
  if (!Record) {
    TRACE_FAILURE("ReadRecoverySettings", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  Status =
      Kind == RecoverySettingsAgent ? Service->GetAgentSettings(Record.get()) : Service->GetImageSettings(Record.get());
  if (!EFI_ERROR(Status)) {
    CopyMem(Settings->Key, Record->PublicKey, sizeof(Settings->Key));
    Status = Narrow(Record->Url, &Settings->Url);
    if (!EFI_ERROR(Status)) {
      Status = Narrow(Record->UserName, &Settings->UserName);
    }
    if (!EFI_ERROR(Status)) {
      Status = Narrow(Record->Password, &Settings->Password);
    }
    if (EFI_ERROR(Status)) {
      FreeRecoverySettings(Settings);
    }
  }
  // A service that failed may still have handed out strings; they are ours to free either way.
  FreeSecret(Record->UserName);
  FreeSecret(Record->Password);
  FreeAndClear(Record->Url);
  ZeroMem(Record.get(), sizeof(RecoverySettingsRecord));
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadRecoverySettings", Status);
  }
  return Status;
}
