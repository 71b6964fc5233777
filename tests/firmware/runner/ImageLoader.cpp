#include "ImageLoader.h"

#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"

VOID CheckImageStarts(const RunnerContext &Context, const VOID *FileName, CheckOutcome *Outcome) {
  auto *Name = static_cast<const CHAR16 *>(FileName);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Context.DeviceHandle, Name));
  if (!Path) {
    Fail(Outcome, u"no device path for %s", Name);
    return;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, Context.ImageHandle, Path.get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // An image refused by the security policy is loaded all the same and must be unloaded.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      (VOID) gBS->UnloadImage(Image);
    }
    FailStatus(Outcome, u"LoadImage", Status);
    return;
  }
  // A driver whose entry fails is unloaded by the firmware itself; one that succeeds stays
  // resident, and its notifications are what later steps exercise.
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (Status != EFI_SUCCESS) {
    FailStatus(Outcome, u"entry point returned", Status);
  }
}
