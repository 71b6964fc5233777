/*
 * Keeps the numbered options in one slot each, where the option's form decides how the untyped
 * Value pointer is read or written and is looked up before Slots is indexed, so an unlisted number
 * never reaches the array.
 */
#include "RecoveryDownloadOptions.h"

#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"

EFI_STATUS StoreDownloadOption(RecoveryDownloadOptionValue *Slots, UINTN Option, const VOID *Value) {
  const RecoveryDownloadOptionForm Form = RecoveryDownloadOptionFormOf(Option);
  if (Form == RecoveryDownloadOptionForm::Unknown) {
    return EFI_UNSUPPORTED;
  }
  RecoveryDownloadOptionValue &Slot = Slots[Option];
  if (Form == RecoveryDownloadOptionForm::Text) {
    const auto *Text = static_cast<const CHAR8 *>(Value);
    // Checked before the slot is touched, so a refused text leaves the earlier value in place. The
    // limit of 128 includes the NUL: 127 characters fit, 128 do not.
    if (AsciiStrnLenS(Text, RECOVERY_DOWNLOAD_TEXT_OPTION_MAX) >= RECOVERY_DOWNLOAD_TEXT_OPTION_MAX) {
      return EFI_BAD_BUFFER_SIZE;
    }
    (VOID) AsciiStrCpyS(Slot.Text, RECOVERY_DOWNLOAD_TEXT_OPTION_MAX, Text);
  } else {
    Slot.Number =
        Form == RecoveryDownloadOptionForm::Number64 ? ReadUnaligned64(Value) : *static_cast<const UINT8 *>(Value);
  }
  Slot.Set = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS LoadDownloadOption(const RecoveryDownloadOptionValue *Slots, UINTN Option, VOID *Value) {
  const RecoveryDownloadOptionForm Form = RecoveryDownloadOptionFormOf(Option);
  if (Form == RecoveryDownloadOptionForm::Unknown) {
    return EFI_UNSUPPORTED;
  }
  const RecoveryDownloadOptionValue &Slot = Slots[Option];
  if (!Slot.Set) {
    return EFI_NOT_FOUND;
  }
  switch (Form) {
  case RecoveryDownloadOptionForm::Text:
    *static_cast<const CHAR8 **>(Value) = Slot.Text;
    break;
  case RecoveryDownloadOptionForm::Number64:
    // Writes eight bytes, the default case one, so the caller's variable must match the option's
    // form.
    WriteUnaligned64(Value, Slot.Number);
    break;
  default:
    *static_cast<UINT8 *>(Value) = static_cast<UINT8>(Slot.Number);
    break;
  }
  return EFI_SUCCESS;
}
