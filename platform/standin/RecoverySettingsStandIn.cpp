/*
 * Serves a settings protocol whose functions all read one file-level script pointer, set at
 * installation. Each function increments its own call counter and then passes its part of the
 * script to a shared helper: one fills a record with a key and newly allocated strings, the other
 * writes a 64-bit value into a byte buffer. The pointer is read without a check, so an interface
 * taken from the accessor may be called only after an installation.
 */
#include "RecoverySettingsStandIn.h"

#include "../lib/Memory.h"
#include "../lib/SafeString.h"

namespace {

// The members take no interface pointer, so the service finds its script here.
IMAGE_STATE(RecoverySettingsStandIn) constinit RecoverySettingsScript *mScript = nullptr;
IMAGE_STATE_REGISTER(RecoverySettingsStandIn);

// Every string goes out as a new pool copy: the caller frees what it receives.
EFI_STATUS HandOut(const CHAR16 *Source, CHAR16 **Destination) {
  if (Source == nullptr) {
    return EFI_SUCCESS;
  }
  *Destination = StrDuplicate(Source);
  return *Destination != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The record's string pointers must be null on entry: a null source leaves its field untouched,
// and a failed copy frees all three fields.
EFI_STATUS FillRecord(const RecoverySourceSettings &Source, RecoverySettingsRecord *Record) {
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Source.Status)) {
    return Source.Status;
  }
  CopyMem(Record->PublicKey, Source.PublicKey, sizeof(Record->PublicKey));
  EFI_STATUS Status = HandOut(Source.UserName, &Record->UserName);
  if (!EFI_ERROR(Status)) {
    Status = HandOut(Source.Password, &Record->Password);
  }
  if (!EFI_ERROR(Status)) {
    Status = HandOut(Source.Url, &Record->Url);
  }
  if (EFI_ERROR(Status)) {
    FreeAndClear(Record->UserName);
    FreeAndClear(Record->Password);
    FreeAndClear(Record->Url);
  }
  return Status;
}

// Arguments are checked before the scripted status, so a short buffer reports
// EFI_INVALID_PARAMETER even when the script asks for another error.
EFI_STATUS FillFlags(UINT64 Value, EFI_STATUS Status, UINT8 *Buffer, UINTN Size) {
  if (Buffer == nullptr || Size < RECOVERY_FLAGS_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  WriteUnaligned64(Buffer, Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAgentSettings(RecoverySettingsRecord *Record) {
  mScript->Calls[0]++;
  return FillRecord(mScript->Agent, Record);
}

EFI_STATUS EFIAPI GetImageSettings(RecoverySettingsRecord *Record) {
  mScript->Calls[1]++;
  return FillRecord(mScript->Image, Record);
}

EFI_STATUS EFIAPI GetTriggerFlags(UINT8 *Buffer, UINTN Size) {
  mScript->Calls[3]++;
  return FillFlags(mScript->TriggerFlags, mScript->TriggerFlagsStatus, Buffer, Size);
}

EFI_STATUS EFIAPI GetConfigFlags(UINT8 *Buffer, UINTN Size) {
  mScript->Calls[4]++;
  return FillFlags(mScript->ConfigFlags, mScript->ConfigFlagsStatus, Buffer, Size);
}

// The position here fixes the index into Calls; the third slot is null, so Calls[2] is never
// incremented.
constinit RECOVERY_SETTINGS_PROTOCOL mService = {GetAgentSettings, GetImageSettings, nullptr, GetTriggerFlags,
                                                 GetConfigFlags};

} // namespace

RECOVERY_SETTINGS_PROTOCOL *RecoverySettingsStandInInterface() { return &mService; }

EFI_STATUS InstallRecoverySettingsStandIn(EFI_BOOT_SERVICES *BootServices, RecoverySettingsScript *Script,
                                          EFI_HANDLE *Handle) {
  if (BootServices == nullptr || Script == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Set before installing, because the installation can signal notify events whose handlers may
  // call the service at once.
  mScript = Script;
  return BootServices->InstallProtocolInterface(Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &mService);
}
