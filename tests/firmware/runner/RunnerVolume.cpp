/*
 * Opens the root of the context's volume for each call and leaves the whole read to ReadWholeFile.
 */
#include "RunnerVolume.h"

#include "recovery/files/RecoveryFiles.h"

EFI_STATUS ReadRunnerFile(const RunnerContext &Context, const CHAR16 *Path, VolumeFile *File) {
  FileHandle Root(OpenVolumeRoot(Context.DeviceHandle));
  if (!Root) {
    return EFI_NOT_FOUND;
  }
  return ReadWholeFile(Root.get(), Path, File->Data.outVoid(), &File->Size, 0);
}
