/*
 * Shows a one-button warning whose advice and button text come from a small table keyed by the
 * caller's mode. Notifications bracket the dialog, and its outcome then decides between a warm
 * reset and a plain return.
 */
#include "WarnNoBootOption.h"

#include "platform/lib/Globals.h"
#include "recovery/ui/ChoiceDialog.h"
#include "recovery/ui/DialogNotify.h"
#include "recovery/ui/StringPackageData.h"

namespace {

constexpr UINT32 WARN_MODE_RESTART = 0;

struct WarningWording {
  UINT32 Mode;
  EFI_STRING_ID Advice;
  EFI_STRING_ID Button;
};

constexpr WarningWording WARNING_WORDINGS[] = {
    {WARN_MODE_RESTART, STR_ENSURE_UEFI_BOOT_DRIVE, STR_RESTART},
    {1, STR_SEARCH_LEGACY_BOOT, STR_CONTINUE},
};

// A mode nobody defined still shows the warning, with an empty advice line and button.
constexpr WarningWording UNKNOWN_MODE_WORDING = {0, STR_EMPTY_LINE, STR_EMPTY_LINE};

const WarningWording &WordingOf(UINT32 Mode) {
  for (const WarningWording &Wording : WARNING_WORDINGS) {
    if (Wording.Mode == Mode) {
      return Wording;
    }
  }
  return UNKNOWN_MODE_WORDING;
}

} // namespace

EFI_STATUS EFIAPI WarnNoBootOption(IN UINT32 Mode) {
  const WarningWording &Wording = WordingOf(Mode);
  const EFI_STRING_ID Lines[] = {STR_NO_BOOT_OPTION_WARNING, Wording.Advice, STR_EMPTY_LINE};
  const EFI_STRING_ID Buttons[] = {Wording.Button};
  UINT64 Selection = 0;
  NotifyBeforeDialog();
  EFI_STATUS Status = ShowChoiceDialog(STR_PRODUCT_NAME, Lines, Buttons, 0, &Selection, FALSE, 0, FALSE);
  NotifyAfterDialog();
  // Selection starts at 0, the restart button's index, so the status test is what keeps a failed
  // dialog from resetting. The caller's Mode is tested, not the wording's: mode 7 gets the
  // fallback wording, whose Mode is 0, yet does not restart.
  if (Status == EFI_SUCCESS && Mode == WARN_MODE_RESTART && Selection == 0) {
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
  return Status;
}
