#include "DialogServiceLink.h"

#include "platform/lib/Globals.h"

namespace {

IMAGE_STATE(RecoveryDialogs) constinit DIALOG_PROTOCOL *mDialog = nullptr;
IMAGE_STATE(RecoveryDialogs) constinit MESSAGE_BOX_PROTOCOL *mMessageBox = nullptr;
IMAGE_STATE(RecoveryDialogs) constinit DIALOG_NOTIFY_PROTOCOL *mDialogNotify = nullptr;
IMAGE_STATE_REGISTER(RecoveryDialogs);

// Keeps the interface only when one was found, so an absent service is asked for again later.
template <typename T> EFI_STATUS LocateOnce(const EFI_GUID &Guid, T *&Kept, T **Interface) {
  if (Kept == nullptr) {
    VOID *Found = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&Guid, nullptr, &Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Found == nullptr) {
      return EFI_NOT_FOUND;
    }
    Kept = static_cast<T *>(Found);
  }
  *Interface = Kept;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS LocateDialogService(DIALOG_PROTOCOL **Dialog) { return LocateOnce(DIALOG_PROTOCOL_GUID, mDialog, Dialog); }

EFI_STATUS LocateMessageBoxService(MESSAGE_BOX_PROTOCOL **MessageBox) {
  return LocateOnce(MESSAGE_BOX_PROTOCOL_GUID, mMessageBox, MessageBox);
}

DIALOG_NOTIFY_PROTOCOL *FindDialogNotifyService() {
  DIALOG_NOTIFY_PROTOCOL *Notify = nullptr;
  return EFI_ERROR(LocateOnce(DIALOG_NOTIFY_PROTOCOL_GUID, mDialogNotify, &Notify)) ? nullptr : Notify;
}
