// The notice shown when the firmware refused the agent's loader because it did not pass the
// secure-boot check. It waits for Enter, so the user sees why nothing starts.
#include "RecoveryRun.h"

#include "platform/lib/Globals.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Variables.h"
#include "platform/services/DialogServices.h"
#include "recovery/ui/DialogNotify.h"
#include "recovery/ui/RecoveryStrings.h"
#include "recovery/ui/StringPackages.h"
#include "PlatformMode.h"

namespace {

inline constexpr const CHAR16 *SECURE_BOOT_VARIABLE_NAME = u"SecureBoot";
inline constexpr CHAR16 ENTER_KEY_CHARACTER = 0x000D;

BOOLEAN SecureBootEnabled() {
  PoolPtr<UINT8> Value;
  UINTN Size = 0;
  return !EFI_ERROR(ReadGlobalVariable(SECURE_BOOT_VARIABLE_NAME, Value.outVoid(), &Size)) && Size >= 1 && Value[0] == 1
             ? TRUE
             : FALSE;
}

// The platform's language first, English when the platform's is not in the package.
CHAR16 *SecureBootString(EFI_HII_HANDLE Package, EFI_STRING_ID Id) {
  CHAR16 *Text = GetString(Package, Id, nullptr);
  return Text != nullptr ? Text : GetString(Package, Id, "en-US");
}

// Removes the package list when the notice is done with it.
struct ScopedPackageList {
  EFI_HII_HANDLE Handle = nullptr;
  ~ScopedPackageList() {
    if (Handle != nullptr) {
      HiiRemovePackageList(Handle);
    }
  }
};

} // namespace

VOID ShowBootImageRejected() {
  if (RecoveryVetoed() || !SecureBootEnabled()) {
    return;
  }
  auto *MessageBox = LocateService<MESSAGE_BOX_PROTOCOL>();
  if (MessageBox == nullptr) {
    return;
  }
  ScopedPackageList Package;
  if (EFI_ERROR(RegisterSecureBootPackageList(&Package.Handle))) {
    Package.Handle = nullptr;
    return;
  }
  PoolPtr<CHAR16> Title(SecureBootString(Package.Handle, STR_SECURE_BOOT_TITLE));
  PoolPtr<CHAR16> NotAuthenticated(SecureBootString(Package.Handle, STR_SECURE_BOOT_NOT_AUTHENTICATED));
  PoolPtr<CHAR16> TryNext(SecureBootString(Package.Handle, STR_SECURE_BOOT_TRY_NEXT_DEVICE));
  if (!Title || !NotAuthenticated || !TryNext) {
    return; // a notice without its texts would wait for a key the user has no reason to press
  }
  CHAR16 *Lines[] = {NotAuthenticated.get(), TryNext.get()};
  const EFI_INPUT_KEY Accepted[] = {{0, ENTER_KEY_CHARACTER}};
  EFI_INPUT_KEY Pressed = {};
  NotifyBeforeDialog();
  (VOID) MessageBox->ShowKeyMessage(Title.get(), Lines, 2, Accepted, 1, 0, nullptr, &Pressed, 1);
  NotifyAfterDialog();
}
