#include "MessageBox.h"

#include "ButtonPackage.h"
#include "DialogRecords.h"
#include "DialogServiceLink.h"
#include "RecordList.h"
#include "RecoveryStrings.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"

namespace {

struct MessageBoxButton {
  UINT8 Bit;
  EFI_STRING_ID TextId; // in the button package
};

// The order the buttons appear in, whatever the order of their bits.
constexpr MessageBoxButton MessageBoxButtons[] = {
    {MESSAGE_BOX_OK, STR_BUTTON_OK},             // "Ok"
    {MESSAGE_BOX_YES, STR_BUTTON_YES},           // "Yes"
    {MESSAGE_BOX_CONTINUE, STR_BUTTON_CONTINUE}, // "Continue"
    {MESSAGE_BOX_RETRY, STR_BUTTON_RETRY},       // "Retry"
    {MESSAGE_BOX_CANCEL, STR_BUTTON_CANCEL},     // "Cancel"
    {MESSAGE_BOX_NO, STR_BUTTON_NO},             // "No"
    {MESSAGE_BOX_ABORT, STR_BUTTON_ABORT},       // "Abort"
};

constexpr UINT8 AllMessageBoxButtons() {
  UINT8 Mask = 0;
  for (const MessageBoxButton &Button : MessageBoxButtons) {
    Mask |= Button.Bit;
  }
  return Mask;
}

// The blank line that separates the message from the buttons.
constexpr CHAR16 BlankLine[] = u"";

// The fixed arguments of every button box this driver shows.
constexpr BOOLEAN BUTTON_BOX_TIMER_ENABLED = TRUE;
constexpr UINT16 BUTTON_BOX_TIMEOUT_SECONDS = 30;

// Everything one message box points at, freed together when it returns.
struct ButtonScreen {
  RecordList<CHAR16> Texts;
  RecordList<DialogOption> Options;
  RecordList<DialogLine> Lines;
  UINT16 DefaultIndex = 0; // the position of "Ok" when it is offered, else the first button
};

EFI_STATUS AddButton(ButtonScreen &Screen, EFI_HII_HANDLE Package, const MessageBoxButton &Button) {
  PoolPtr<CHAR16> Text(GetString(Package, Button.TextId, nullptr));
  if (!Text) {
    TRACE_FAILURE("AddButton", EFI_NOT_FOUND);
    return EFI_NOT_FOUND; // a button without a caption cannot be told from its neighbours
  }
  if (Button.Bit == MESSAGE_BOX_OK) {
    Screen.DefaultIndex = static_cast<UINT16>(Screen.Options.size());
  }
  const CHAR16 *Kept = Text.get();
  EFI_STATUS Status = Screen.Texts.Append(Move(Text));
  return EFI_ERROR(Status) ? Status : Screen.Options.Append(NewDialogOption(Kept, Button.Bit));
}

EFI_STATUS AddButtons(ButtonScreen &Screen, EFI_HII_HANDLE Package, UINT8 ButtonMask) {
  EFI_STATUS Status = Screen.Texts.Reserve(ArrayCount(MessageBoxButtons));
  if (!EFI_ERROR(Status)) {
    Status = Screen.Options.Reserve(ArrayCount(MessageBoxButtons));
  }
  for (const MessageBoxButton &Button : MessageBoxButtons) {
    if (!EFI_ERROR(Status) && (ButtonMask & Button.Bit) != 0) {
      Status = AddButton(Screen, Package, Button);
    }
  }
  return Status;
}

EFI_STATUS AddLines(ButtonScreen &Screen, Span<const CHAR16 *const> Lines) {
  EFI_STATUS Status = Screen.Lines.Reserve(Lines.size() + 1);
  for (const CHAR16 *Line : Lines) {
    if (!EFI_ERROR(Status)) {
      Status = Screen.Lines.Append(NewDialogLine(Line));
    }
  }
  return EFI_ERROR(Status) ? Status : Screen.Lines.Append(NewDialogLine(BlankLine));
}

bool IsOffered(const ButtonScreen &Screen, UINT64 Selection) {
  for (UINTN Index = 0; Index < Screen.Options.size(); Index++) {
    if (Screen.Options[Index]->Value == Selection) {
      return true;
    }
  }
  return false;
}

VOID DiscardPendingKeys() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = gST->ConIn;
  if (Input == nullptr) {
    return;
  }
  EFI_INPUT_KEY Key = {};
  while (Input->ReadKeyStroke(Input, &Key) == EFI_SUCCESS) {
  }
}

// A box the service closes without the user choosing one of its buttons, cancelling or timing
// out (an error of the service, a selection that is none of the buttons) is put up again: the
// caller needs one of the answers it offered.
EFI_STATUS ShowUntilAnswered(DIALOG_PROTOCOL *Dialog, const CHAR16 *Title, const ButtonScreen &Screen,
                             UINT64 *Selection) {
  for (;;) {
    DiscardPendingKeys();
    EFI_STATUS Status =
        Dialog->ShowButtonBox(Title, nullptr, Screen.Lines.get(), Screen.Options.get(), 0, FALSE, TRUE,
                              Screen.DefaultIndex, Selection, BUTTON_BOX_TIMER_ENABLED, BUTTON_BOX_TIMEOUT_SECONDS);
    if (Status == EFI_ABORTED || Status == EFI_TIMEOUT || (Status == EFI_SUCCESS && IsOffered(Screen, *Selection))) {
      return Status;
    }
  }
}

bool HasNullLine(Span<const CHAR16 *const> Lines) {
  for (const CHAR16 *Line : Lines) {
    if (Line == nullptr) {
      return true;
    }
  }
  return false;
}

} // namespace

EFI_STATUS ShowMessageBox(const CHAR16 *Title, Span<const CHAR16 *const> Lines, UINT8 ButtonMask, UINT64 *Selection) {
  // A mask without a known button would leave the user a box nothing can close.
  if (Lines.empty() || HasNullLine(Lines) || Selection == nullptr || (ButtonMask & AllMessageBoxButtons()) == 0) {
    TRACE_FAILURE("ShowMessageBox", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_HII_HANDLE Package = nullptr;
  EFI_STATUS Status = FindButtonPackage(&Package);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ShowMessageBox", Status);
    return Status;
  }
  ButtonScreen Screen;
  Status = AddButtons(Screen, Package, ButtonMask);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ShowMessageBox", Status);
    return Status;
  }
  DIALOG_PROTOCOL *Dialog = nullptr;
  Status = LocateDialogService(&Dialog);
  if (!EFI_ERROR(Status)) {
    Status = AddLines(Screen, Lines);
  }
  return EFI_ERROR(Status) ? Status : ShowUntilAnswered(Dialog, Title, Screen, Selection);
}
