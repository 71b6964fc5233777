/*
 * Hands the compiled package lists to the HII library through one shared helper, so the three
 * public functions differ only in the list they pass.
 */
#include "StringPackages.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/HiiLib.h"

namespace {

EFI_STATUS Register(const UINT8 *PackageList, EFI_HII_HANDLE *Handle) {
  if (Handle == nullptr) {
    TRACE_FAILURE("Register", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Collected in a local first, so whatever a failing registration stores here never reaches the
  // caller.
  EFI_HII_HANDLE Registered = nullptr;
  EFI_STATUS Status = HiiRegisterPackageList(PackageList, &Registered);
  if (!EFI_ERROR(Status)) {
    *Handle = Registered;
  }
  return Status;
}

} // namespace

EFI_STATUS RegisterMainPackageList(EFI_HII_HANDLE *Handle) { return Register(gMainPackageList, Handle); }
EFI_STATUS RegisterButtonPackageList(EFI_HII_HANDLE *Handle) { return Register(gButtonPackageList, Handle); }
EFI_STATUS RegisterSecureBootPackageList(EFI_HII_HANDLE *Handle) { return Register(gSecureBootPackageList, Handle); }
