/*
 * Gathers the warning's texts and lets the message-box service run the code prompt. Everything
 * that can make the function return early comes before NotifyBeforeDialog, so each notification
 * before the prompt is followed by one after it.
 */
#include "ConfirmationCode.h"

#include "DialogNotify.h"
#include "DialogServiceLink.h"
#include "RecordList.h"
#include "RecoveryStrings.h"

namespace {

// The code the user types back has this many digits.
constexpr UINTN CONFIRMATION_CODE_DIGITS = 4;

// A failed Reserve, a missing text or a failed Append ends the loop, and that status is returned.
EFI_STATUS AddLines(RecordList<CHAR16> &Lines, Span<const EFI_STRING_ID> LineIds) {
  EFI_STATUS Status = Lines.Reserve(LineIds.size());
  for (EFI_STRING_ID Id : LineIds) {
    if (EFI_ERROR(Status)) {
      break;
    }
    PoolPtr<CHAR16> Text(GetMainString(Id));
    Status = Text ? Lines.Append(Move(Text)) : EFI_NOT_FOUND;
  }
  return Status;
}

} // namespace

BOOLEAN ShowConfirmationCode(EFI_STRING_ID TitleId, EFI_STRING_ID PromptId, Span<const EFI_STRING_ID> LineIds) {
  if (LineIds.empty()) {
    return FALSE;
  }
  MESSAGE_BOX_PROTOCOL *MessageBox = nullptr;
  if (EFI_ERROR(LocateMessageBoxService(&MessageBox))) {
    return FALSE;
  }
  RecordList<CHAR16> Lines;
  if (EFI_ERROR(AddLines(Lines, LineIds))) {
    return FALSE;
  }
  PoolPtr<CHAR16> Title(GetMainString(TitleId));
  PoolPtr<CHAR16> Prompt(GetMainString(PromptId));
  NotifyBeforeDialog();
  EFI_STATUS Status = MessageBox->ConfirmWithCode(Title.get(), Lines.get(), Lines.size(), Prompt.get(),
                                                  CONFIRMATION_CODE_DIGITS, TRUE, 0, 0, TRUE, TRUE);
  NotifyAfterDialog();
  // Only EFI_SUCCESS itself confirms; a warning status, which EFI_ERROR would let through, counts
  // as a refusal.
  return Status == EFI_SUCCESS ? TRUE : FALSE;
}
