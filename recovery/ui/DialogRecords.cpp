/*
 * Allocates zeroed dialog records and fills in the caller's values; Text has to outlive the record
 * that points at it.
 */
#include "DialogRecords.h"

PoolPtr<DialogLine> NewDialogLine(const CHAR16 *Text) {
  PoolPtr<DialogLine> Line = AllocateZeroed<DialogLine>();
  if (Line) {
    Line->Text = Text;
  }
  return Line;
}

PoolPtr<DialogOption> NewDialogOption(const CHAR16 *Text, UINT64 Value) {
  PoolPtr<DialogOption> Option = AllocateZeroed<DialogOption>();
  if (Option) {
    Option->Text = Text;
    Option->Value = Value;
  }
  return Option;
}
