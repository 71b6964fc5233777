#include "ImageLoader.h"

#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"

BOOLEAN LoadImageFrom(const RunnerContext &Context, EFI_HANDLE Device, const CHAR16 *FileName, EFI_HANDLE *Image,
                      CheckOutcome *Outcome) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Device, FileName));
  if (!Path) {
    Fail(Outcome, u"no device path for %s", FileName);
    return FALSE;
  }
  *Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, Context.ImageHandle, Path.get(), nullptr, 0, Image);
  if (EFI_ERROR(Status)) {
    // An image refused by the security policy is loaded all the same and must be unloaded.
    if (Status == EFI_SECURITY_VIOLATION && *Image != nullptr) {
      (VOID) gBS->UnloadImage(*Image);
    }
    *Image = nullptr;
    FailStatus(Outcome, u"LoadImage", Status);
    return FALSE;
  }
  return TRUE;
}

VOID CheckImageStarts(const RunnerContext &Context, const VOID *FileName, CheckOutcome *Outcome) {
  EFI_HANDLE Image = nullptr;
  if (!LoadImageFrom(Context, Context.DeviceHandle, static_cast<const CHAR16 *>(FileName), &Image, Outcome)) {
    return;
  }
  // A driver whose entry fails is unloaded by the firmware itself; one that succeeds stays
  // resident, and its notifications are what later steps exercise.
  EFI_STATUS Status = gBS->StartImage(Image, nullptr, nullptr);
  if (Status != EFI_SUCCESS) {
    FailStatus(Outcome, u"entry point returned", Status);
  }
}
