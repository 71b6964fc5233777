/*
 * Backs the protected-label protocol with a test object and puts a marker protocol on handles.
 * Protocol calls arrive at plain functions that get no object argument, so they find their target
 * through one file-wide pointer, which Install sets and the destructor clears. While it is null,
 * registering answers EFI_NOT_READY and no label counts as protected.
 */
#include "VolumePolicyServices.h"

#include "InstallOn.h"
#include "VolumeTree.h"

namespace sim {

namespace {

ProtectedLabelService *gInstalled = nullptr;

std::u16string TextOf(const CHAR16 *Label) {
  std::u16string Text;
  for (; Label != nullptr && *Label != 0; Label++) {
    Text.push_back(*Label);
  }
  return Text;
}

EFI_STATUS EFIAPI RegisterLabel(const CHAR16 *Label, UINTN LabelLength) {
  return gInstalled == nullptr ? EFI_NOT_READY : gInstalled->Register(Label, LabelLength);
}

BOOLEAN EFIAPI IsLabelProtected(const CHAR16 *Label) {
  return gInstalled != nullptr && Label != nullptr && gInstalled->IsProtected(TextOf(Label)) ? TRUE : FALSE;
}

// The marker's interface is never read; it only needs an address of its own.
constexpr UINT8 MarkerInterface = 0;

} // namespace

ProtectedLabelService::~ProtectedLabelService() {
  // A service installed later may have taken the pointer over, and destroying the earlier one must
  // not disconnect it.
  if (gInstalled == this) {
    gInstalled = nullptr;
  }
}

EFI_STATUS ProtectedLabelService::Install(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Protocol.RegisterLabel = RegisterLabel;
  Protocol.IsProtected = IsLabelProtected;
  gInstalled = this;
  return InstallOn(BootServices, PROTECTED_LABEL_PROTOCOL_GUID, &Protocol);
}

bool ProtectedLabelService::IsProtected(const std::u16string &Label) const {
  for (const std::u16string &Entry : Protected_) {
    if (SameName(Entry, Label)) {
      return true;
    }
  }
  for (const LabelRegistration &Entry : Registrations_) {
    if (SameName(Entry.Label, Label)) {
      return true;
    }
  }
  return false;
}

EFI_STATUS ProtectedLabelService::Register(const CHAR16 *Label, UINTN LabelLength) {
  const std::u16string Text = TextOf(Label);
  // Recorded ahead of the checks, so the timeline also shows registrations that are refused below.
  Log_.Record("ProtectedLabel", "register " + NameText(Text.c_str()) + " length=" + HexText(LabelLength));
  // "ESP" needs a length of 4. Null is tested separately because it reads as empty text, which a
  // length of 1 would match.
  if (Label == nullptr || LabelLength != Text.size() + 1) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(FailWith_)) {
    return FailWith_;
  }
  Registrations_.push_back(LabelRegistration{Text, LabelLength});
  return EFI_SUCCESS;
}

EFI_STATUS InstallExcludedVolumeMarker(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Handle) {
  // Given a null handle, InstallProtocolInterface would create a new one, and the caller would
  // never learn it because Handle is passed by value.
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return BootServices->InstallProtocolInterface(&Handle, &EXCLUDED_VOLUME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                const_cast<UINT8 *>(&MarkerInterface));
}

} // namespace sim
