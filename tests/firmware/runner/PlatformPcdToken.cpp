#include "PlatformPcdToken.h"

#include "platform/services/OsRecovery.h"
#include "platform/pi/Pcd.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/lib/Owners.h"

// OVMF's PCD service, asked to set a token its database does not hold, does not answer
// EFI_NOT_FOUND: it jumps to an address with no code behind it and the firmware stops with an
// invalid-opcode exception. Without the declaration here, any boot in which the driver can read
// setup's policy would end there, before a single later check.
namespace {

struct SettingState {
  BOOLEAN Declared;
  BOOLEAN Value;
  UINT32 Writes;
};

constinit SettingState mSetting = {FALSE, FALSE, 0};
// The firmware's members, called for every other token. The PCD protocol's members take no
// instance pointer, so a copy of the table serves as well as the firmware's own.
constinit EFI_PCD_PROTOCOL mFirmwarePcd = {};
constinit EFI_PCD_PROTOCOL mPlatformPcd = {};

BOOLEAN IsRecoverySetting(const EFI_GUID *Guid, UINTN TokenNumber) {
  return Guid != nullptr && TokenNumber == RECOVERY_ENABLED_SETTING_TOKEN &&
         CompareGuid(Guid, &RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID);
}

BOOLEAN EFIAPI PlatformGetBool(const EFI_GUID *Guid, UINTN TokenNumber) {
  return IsRecoverySetting(Guid, TokenNumber) ? mSetting.Value : mFirmwarePcd.GetBool(Guid, TokenNumber);
}

UINTN EFIAPI PlatformGetSize(const EFI_GUID *Guid, UINTN TokenNumber) {
  return IsRecoverySetting(Guid, TokenNumber) ? sizeof(BOOLEAN) : mFirmwarePcd.GetSize(Guid, TokenNumber);
}

EFI_STATUS EFIAPI PlatformSetBool(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  if (!IsRecoverySetting(Guid, TokenNumber)) {
    return mFirmwarePcd.SetBool(Guid, TokenNumber, Value);
  }
  mSetting.Value = Value;
  mSetting.Writes++;
  return EFI_SUCCESS;
}

// The token's space holds the token alone, as a platform declaring it would list it to a walker;
// a driver that walks the space before setting the token finds it there.
EFI_STATUS EFIAPI PlatformGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (Guid == nullptr || !CompareGuid(Guid, &RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID)) {
    return mFirmwarePcd.GetNextToken(Guid, TokenNumber);
  }
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*TokenNumber == 0) {
    *TokenNumber = RECOVERY_ENABLED_SETTING_TOKEN;
    return EFI_SUCCESS;
  }
  if (*TokenNumber == RECOVERY_ENABLED_SETTING_TOKEN) {
    *TokenNumber = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The handle that carries Interface as the firmware's PCD protocol.
EFI_STATUS FindPcdHandle(VOID *Interface, EFI_HANDLE *Handle) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_PCD_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Candidate = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_PCD_PROTOCOL_GUID, &Candidate)) && Candidate == Interface) {
      *Handle = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

} // namespace

VOID CheckRecoverySettingDeclared(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_PCD_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    FailStatus(Outcome, u"the firmware has no PCD protocol", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    return;
  }
  EFI_HANDLE Handle = nullptr;
  Status = FindPcdHandle(Interface, &Handle);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no handle carries the located PCD protocol", Status);
    return;
  }
  mFirmwarePcd = *static_cast<EFI_PCD_PROTOCOL *>(Interface);
  mPlatformPcd = mFirmwarePcd;
  mPlatformPcd.GetBool = PlatformGetBool;
  mPlatformPcd.GetSize = PlatformGetSize;
  mPlatformPcd.SetBool = PlatformSetBool;
  mPlatformPcd.GetNextToken = PlatformGetNextToken;
  Status = gBS->ReinstallProtocolInterface(Handle, &EFI_PCD_PROTOCOL_GUID, Interface, &mPlatformPcd);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"ReinstallProtocolInterface", Status);
    return;
  }
  mSetting.Declared = TRUE;
  Interface = nullptr;
  Status = gBS->LocateProtocol(&EFI_PCD_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface != &mPlatformPcd) {
    Fail(Outcome, u"the PCD protocol located is still the firmware's");
  }
}

VOID CheckRecoverySetting(const RunnerContext &Context, const VOID *Expectation, CheckOutcome *Outcome) {
  (VOID) Context;
  auto *Expected = static_cast<const RecoverySettingExpectation *>(Expectation);
  if (!mSetting.Declared) {
    Fail(Outcome, u"the token was never declared");
    return;
  }
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_PCD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Pcd));
  if (EFI_ERROR(Status) || Pcd == nullptr) {
    FailStatus(Outcome, u"LocateProtocol", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    return;
  }
  BOOLEAN Value = Pcd->GetBool(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN);
  if (mSetting.Writes != Expected->Writes || Value != Expected->Value) {
    Fail(Outcome, u"set %u times, reads %u; expected %u times, %u", mSetting.Writes, Value, Expected->Writes,
         Expected->Value);
  }
}
