/*
 * Hands out the platform's dialog services, with one cached pointer per service that
 * LocateServiceOnce works on. The three pointers are independent, so one absent service does not
 * affect the others.
 */
#include "DialogServiceLink.h"

#include "platform/lib/Globals.h"
#include "platform/lib/ServiceLookup.h"

namespace {

IMAGE_STATE(RecoveryDialogs) constinit DIALOG_PROTOCOL *mDialog = nullptr;
IMAGE_STATE(RecoveryDialogs) constinit MESSAGE_BOX_PROTOCOL *mMessageBox = nullptr;
IMAGE_STATE(RecoveryDialogs) constinit DIALOG_NOTIFY_PROTOCOL *mDialogNotify = nullptr;
IMAGE_STATE_REGISTER(RecoveryDialogs);
} // namespace

EFI_STATUS LocateDialogService(DIALOG_PROTOCOL **Dialog) { return LocateServiceOnce(mDialog, Dialog); }

EFI_STATUS LocateMessageBoxService(MESSAGE_BOX_PROTOCOL **MessageBox) {
  return LocateServiceOnce(mMessageBox, MessageBox);
}

// Folds the locate status into a null pointer, so callers need just one test.
DIALOG_NOTIFY_PROTOCOL *FindDialogNotifyService() {
  DIALOG_NOTIFY_PROTOCOL *Notify = nullptr;
  return EFI_ERROR(LocateServiceOnce(mDialogNotify, &Notify)) ? nullptr : Notify;
}
