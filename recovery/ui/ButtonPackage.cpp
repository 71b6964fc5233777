/*
 * Keeps one button package handle in mButtonPackage for later calls. The first call searches for a
 * registered list, and registers the driver's own only when the search finds none.
 */
#include "ButtonPackage.h"

#include "StringPackages.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/HiiLib.h"

namespace {

IMAGE_STATE(RecoveryDialogs) constinit EFI_HII_HANDLE mButtonPackage = nullptr;
IMAGE_STATE_REGISTER(RecoveryDialogs);

} // namespace

EFI_STATUS FindButtonPackage(EFI_HII_HANDLE *Handle) {
  if (mButtonPackage == nullptr) {
    mButtonPackage = HiiFindPackageList(&BUTTON_PACKAGE_LIST_GUID);
  }
  // The handle is written only when the registration succeeds.
  if (mButtonPackage == nullptr && EFI_ERROR(RegisterButtonPackageList(&mButtonPackage))) {
    TRACE_FAILURE("FindButtonPackage", EFI_OUT_OF_RESOURCES);
    // The cached handle is still null here, so the next call searches again.
    return EFI_OUT_OF_RESOURCES;
  }
  *Handle = mButtonPackage;
  return EFI_SUCCESS;
}
