// The setup formset another driver owns on a real platform, as the USB port checkboxes need it:
// form 7 with the start and end label of every side and the "ExUsbPortConfig" variable store,
// registered in the HII database under a handle with a device path (so a form browser can route
// the store), and FORMSET_HANDLE_PROTOCOL that names its HII handle. Freestanding: the simulator
// and the OVMF stand-in image use the same formset.
#pragma once

#include "platform/uefi/SystemTable.h"
#include "platform/uefi/Hii.h"

inline constexpr EFI_GUID SETUP_FORMSET_PACKAGE_LIST_GUID = {
    0x6c1b4a3e, 0x2f0d, 0x4b57, {0x9a, 0x61, 0x3e, 0x7c, 0x55, 0x0b, 0x91, 0x2d}};

// The formset's own strings: 1 the language name, then its title, help and the form's title.
inline constexpr EFI_STRING_ID SETUP_STR_FORMSET_TITLE = 2;
inline constexpr EFI_STRING_ID SETUP_STR_FORMSET_HELP = 3;
inline constexpr EFI_STRING_ID SETUP_STR_FORM_TITLE = 4;

struct SetupFormsetOptions {
  BOOLEAN WithLabels; // FALSE: form 7 without the side labels
  BOOLEAN WithFrench; // a second language besides en-US
};

// Registers the formset and installs the handle service. *Handle receives the formset's HII handle.
[[nodiscard]] EFI_STATUS InstallSetupFormsetStandIn(const SetupFormsetOptions &Options, EFI_HII_HANDLE *Handle);
// The service alone, answering for an already registered formset handle (null: none).
[[nodiscard]] EFI_STATUS InstallFormsetHandleService(EFI_HII_HANDLE Handle);
