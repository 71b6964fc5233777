/*
 * Puts a small in-memory token table in front of the firmware's PCD service. Installation saves
 * the firmware's functions, makes a second copy with five of them replaced, and reinstalls the
 * protocol with that copy on the same handle. Each replacement looks its token number up in the
 * table and falls back to the saved function when the number is not there.
 */
#include "UsbPlatformTokens.h"

#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/pi/Pcd.h"

namespace {

struct Token {
  UINTN Number;
  // Every token held here is one byte wide, which is why GetSize answers 1 for them without a
  // stored size.
  UINT8 Value;
};

// Control mode, the six side counts, the six capabilities, all ports off, and the port state.
constinit Token mTokens[] = {{374, 0}, {443, 0}, {404, 0}, {536, 0}, {515, 0}, {538, 0}, {494, 0}, {546, 0},
                             {441, 0}, {521, 0}, {360, 0}, {364, 0}, {402, 0}, {524, 0}, {416, 0}};
constinit PCD_PROTOCOL mFirmwarePcd = {};
constinit PCD_PROTOCOL mPlatformPcd = {};

Token *Find(UINTN Number) {
  for (Token &Entry : mTokens) {
    if (Entry.Number == Number) {
      return &Entry;
    }
  }
  return nullptr;
}

UINT8 EFIAPI Get8(UINTN Number) {
  Token *Entry = Find(Number);
  return Entry != nullptr ? Entry->Value : mFirmwarePcd.Get8(Number);
}
BOOLEAN EFIAPI GetBool(UINTN Number) {
  Token *Entry = Find(Number);
  return Entry != nullptr ? (Entry->Value != 0 ? TRUE : FALSE) : mFirmwarePcd.GetBool(Number);
}
UINTN EFIAPI GetSize(UINTN Number) { return Find(Number) != nullptr ? 1 : mFirmwarePcd.GetSize(Number); }
EFI_STATUS EFIAPI Set8(UINTN Number, UINT8 Value) {
  Token *Entry = Find(Number);
  if (Entry == nullptr) {
    return mFirmwarePcd.Set8(Number, Value);
  }
  Entry->Value = Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetBool(UINTN Number, BOOLEAN Value) {
  Token *Entry = Find(Number);
  if (Entry == nullptr) {
    return mFirmwarePcd.SetBool(Number, Value);
  }
  // Stored as 0 or 1, while Set8 keeps the byte as given: after Set8 with 4, Get8 returns 4 and
  // GetBool returns TRUE.
  Entry->Value = Value ? 1 : 0;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallUsbPlatformTokens() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // LocateProtocol gives the interface but not its handle, and reinstalling needs the handle, so
  // the handles are searched for the one that carries this very interface.
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  Status = gBS->LocateHandleBuffer(ByProtocol, &PCD_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Candidate = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &PCD_PROTOCOL_GUID, &Candidate)) || Candidate != Interface) {
      continue;
    }
    // Both copies must be complete before the reinstall, because it can notify clients that call
    // through the new interface at once.
    mFirmwarePcd = *static_cast<PCD_PROTOCOL *>(Interface);
    mPlatformPcd = mFirmwarePcd;
    mPlatformPcd.Get8 = Get8;
    mPlatformPcd.GetBool = GetBool;
    mPlatformPcd.GetSize = GetSize;
    mPlatformPcd.Set8 = Set8;
    mPlatformPcd.SetBool = SetBool;
    return gBS->ReinstallProtocolInterface(Handles[Index], &PCD_PROTOCOL_GUID, Interface, &mPlatformPcd);
  }
  return EFI_NOT_FOUND;
}
