/*
 * Looks up the optional notification service on each call and ignores its status, so a failed
 * notification never stops a dialog.
 */
#include "DialogNotify.h"

#include "DialogServiceLink.h"
#include "RecoveryStrings.h"

VOID NotifyBeforeDialog() {
  if (DIALOG_NOTIFY_PROTOCOL *Notify = FindDialogNotifyService()) {
    (void)Notify->BeforeDialog(&MAIN_PACKAGE_LIST_GUID);
  }
}

VOID NotifyAfterDialog() {
  if (DIALOG_NOTIFY_PROTOCOL *Notify = FindDialogNotifyService()) {
    (void)Notify->AfterDialog(&MAIN_PACKAGE_LIST_GUID);
  }
}
