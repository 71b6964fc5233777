/*
 * Turns string ids into the record lists the dialog service draws, then shows them as one choice
 * box. ShowChoiceDialog locates the service, has BuildScreen fill a ChoiceScreen on its stack, and
 * passes the lists on. The records hold bare pointers to texts owned by the same ChoiceScreen, so
 * it has to live until the service returns.
 */
#include "ChoiceDialog.h"

#include "DialogRecords.h"
#include "DialogServiceLink.h"
#include "RecordList.h"
#include "RecoveryStrings.h"
#include "platform/lib/DebugTrace.h"

namespace {

// Everything one choice box points at, freed together when it returns.
struct ChoiceScreen {
  PoolPtr<CHAR16> Title;
  // Owns the strings of both lines and options; the records in the two lists below only point into
  // them.
  RecordList<CHAR16> Texts;
  RecordList<DialogLine> Lines;
  RecordList<DialogOption> Options;
};

// Keeps Text with the screen and gives back the address the records point at.
EFI_STATUS KeepText(ChoiceScreen &Screen, PoolPtr<CHAR16> Text, const CHAR16 **Kept) {
  *Kept = Text.get();
  // The address is read before the move, because Text no longer owns the string afterwards.
  return Screen.Texts.Append(Move(Text));
}

EFI_STATUS AddLines(ChoiceScreen &Screen, Span<const EFI_STRING_ID> LineIds) {
  for (EFI_STRING_ID Id : LineIds) {
    PoolPtr<CHAR16> Text(GetMainString(Id));
    if (!Text) {
      // A missing text is not an error: if the second of three is missing, one line is kept and
      // the status stays EFI_SUCCESS.
      break;
    }
    const CHAR16 *Kept = nullptr;
    EFI_STATUS Status = KeepText(Screen, Move(Text), &Kept);
    if (!EFI_ERROR(Status)) {
      Status = Screen.Lines.Append(NewDialogLine(Kept));
    }
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("AddLines", Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddOptions(ChoiceScreen &Screen, Span<const EFI_STRING_ID> OptionIds) {
  for (UINTN Index = 0; Index < OptionIds.size(); Index++) {
    PoolPtr<CHAR16> Text(GetMainString(OptionIds[Index]));
    if (!Text) {
      TRACE_FAILURE("AddOptions", EFI_NOT_FOUND);
      return EFI_NOT_FOUND;
    }
    const CHAR16 *Kept = nullptr;
    EFI_STATUS Status = KeepText(Screen, Move(Text), &Kept);
    if (!EFI_ERROR(Status)) {
      // The option's value is its position in OptionIds, which is what the caller later finds in
      // *Selection. Skipping an option would leave a gap in the menu, so a missing text ends the
      // build instead.
      Status = Screen.Options.Append(NewDialogOption(Kept, Index));
    }
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("AddOptions", Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildScreen(ChoiceScreen &Screen, EFI_STRING_ID TitleId, Span<const EFI_STRING_ID> LineIds,
                       Span<const EFI_STRING_ID> OptionIds) {
  EFI_STATUS Status = Screen.Lines.Reserve(LineIds.size());
  if (!EFI_ERROR(Status)) {
    Status = Screen.Options.Reserve(OptionIds.size());
  }
  if (!EFI_ERROR(Status)) {
    // Texts needs room for both kinds: three lines and two options reserve five entries.
    Status = Screen.Texts.Reserve(LineIds.size() + OptionIds.size());
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("BuildScreen", Status);
    return Status;
  }
  // A missing title is the service's to draw as it likes; only the options must all be there.
  Screen.Title.reset(GetMainString(TitleId));
  Status = AddLines(Screen, LineIds);
  if (!EFI_ERROR(Status)) {
    Status = AddOptions(Screen, OptionIds);
  }
  return Status;
}

} // namespace

EFI_STATUS ShowChoiceDialog(EFI_STRING_ID TitleId, Span<const EFI_STRING_ID> LineIds,
                            Span<const EFI_STRING_ID> OptionIds, UINT16 DefaultIndex, UINT64 *Selection,
                            BOOLEAN TimerEnabled, UINT16 TimeoutSeconds, BOOLEAN FinalFlag) {
  if (LineIds.empty() || OptionIds.empty() || Selection == nullptr) {
    TRACE_FAILURE("ShowChoiceDialog", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // The service is looked up before any text is fetched, so nothing is built when there is no one
  // to draw it.
  DIALOG_PROTOCOL *Dialog = nullptr;
  EFI_STATUS Status = LocateDialogService(&Dialog);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ShowChoiceDialog", Status);
    return Status;
  }
  ChoiceScreen Screen;
  Status = BuildScreen(Screen, TitleId, LineIds, OptionIds);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ShowChoiceDialog", Status);
    return Status;
  }
  // The service's status goes back unchanged, so the caller can tell a timeout from a choice.
  return Dialog->ShowChoiceBox(Screen.Title.get(), nullptr, Screen.Lines.get(), Screen.Options.get(), 0, TRUE, FALSE,
                               DefaultIndex, Selection, TimerEnabled, TimeoutSeconds, FinalFlag);
}
