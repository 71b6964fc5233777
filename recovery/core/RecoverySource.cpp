#include "RecoverySource.h"

#include "RecoveryVariables.h"
#include "recovery/ui/ChoiceDialog.h"
#include "recovery/ui/DialogNotify.h"
#include "recovery/ui/StringPackageData.h"

namespace {

// What the menu offers for one combination of network policy and trigger. A menu that leaves an
// option out shifts the answers: the index the user picks plus ResultBase is the result below.
struct SourceMenu {
  BOOLEAN NetworkAllowed;
  UINT32 Trigger;
  Span<const EFI_STRING_ID> Options; // empty: no menu, the result is SOURCE_RESULT_ALL
  UINT16 DefaultIndex;
  UINT64 ResultBase;
};

// Results: 0 network, 1 local drive, anything else all sources (and a cancel for a user request).
constexpr UINT64 SOURCE_RESULT_NETWORK = 0;
constexpr UINT64 SOURCE_RESULT_LOCAL = 1;
constexpr UINT64 SOURCE_RESULT_ALL = 2;

constexpr EFI_STRING_ID NETWORK_LOCAL_CANCEL[] = {STR_RESTORE_FROM_NETWORK, STR_RESTORE_FROM_LOCAL_DRIVE, STR_CANCEL};
constexpr EFI_STRING_ID NETWORK_LOCAL[] = {STR_RESTORE_FROM_NETWORK, STR_RESTORE_FROM_LOCAL_DRIVE};
constexpr EFI_STRING_ID LOCAL_CANCEL[] = {STR_RESTORE_FROM_LOCAL_DRIVE, STR_CANCEL};

constexpr SourceMenu SOURCE_MENUS[] = {
    {TRUE, TriggerUser, NETWORK_LOCAL_CANCEL, 2, 0},
    {TRUE, TriggerBulwark, NETWORK_LOCAL, 1, 0},
    {FALSE, TriggerUser, LOCAL_CANCEL, 1, 1},
    {FALSE, TriggerBulwark, {}, 0, 0},
};

constexpr EFI_STRING_ID MENU_LINES[] = {STR_RESTORE_REQUESTED, STR_MAKE_SELECTION};

const SourceMenu *FindSourceMenu(BOOLEAN NetworkAllowed, UINT32 Trigger) {
  for (const SourceMenu &Menu : SOURCE_MENUS) {
    if (Menu.NetworkAllowed == NetworkAllowed && Menu.Trigger == Trigger) {
      return &Menu;
    }
  }
  return nullptr;
}

UINT64 AskForSource(const SourceMenu &Menu) {
  UINT64 Selection = SOURCE_RESULT_ALL;
  NotifyBeforeDialog();
  EFI_STATUS Status =
      ShowChoiceDialog(STR_SOURCE_MENU_TITLE, MENU_LINES, Menu.Options, Menu.DefaultIndex, &Selection, FALSE, 0, FALSE);
  NotifyAfterDialog();
  // ESC, and any menu that could not be shown, leave the choice to all sources.
  if (Status != EFI_SUCCESS) {
    return SOURCE_RESULT_ALL;
  }
  return Selection + Menu.ResultBase;
}

} // namespace

RecoverySourceChoice ChooseRecoverySource(BOOLEAN NetworkAllowed, UINT32 Trigger) {
  const SourceMenu *Menu = FindSourceMenu(NetworkAllowed ? TRUE : FALSE, Trigger);
  UINT64 Result = SOURCE_RESULT_ALL;
  if (Menu != nullptr && !Menu->Options.empty()) {
    Result = AskForSource(*Menu);
  }
  if (Result == SOURCE_RESULT_NETWORK) {
    return {ModeNetwork, FALSE};
  }
  if (Result == SOURCE_RESULT_LOCAL) {
    return {ModeLocal, FALSE};
  }
  return {ModeAll, Trigger == TriggerUser ? TRUE : FALSE};
}
