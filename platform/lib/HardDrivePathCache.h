// The "HDDP" variable: partition paths that hard-drive short forms were last expanded to, most
// recently used first, at most HD_BOOT_DEVICE_PATH_CACHE_MAX of them, stored as one multi-instance
// device path. What another component or an older image left there is outside input: a variable
// that is not a well-formed path counts as an empty cache.
#pragma once

#include "platform/uefi/DevicePath.h"
#include "Owners.h"

class HardDrivePathCache {
public:
  // Reads the variable; an unreadable one leaves the cache empty.
  VOID Load();
  UINTN Count() const { return Count_; }
  // A pool copy of the Index-th path as a path of its own, or null.
  EFI_DEVICE_PATH_PROTOCOL *CopyPath(UINTN Index) const;

  // Rewrites the variable with Front first (when given), then the cached paths in their order
  // except any equal to Front or to Drop, cut at the limit.
  static VOID Update(const EFI_DEVICE_PATH_PROTOCOL *Front, const EFI_DEVICE_PATH_PROTOCOL *Drop);

private:
  const EFI_DEVICE_PATH_PROTOCOL *Instance(UINTN Index, UINTN *Size) const;

  PoolPtr<UINT8> Bytes_;
  UINTN Size_ = 0;
  UINTN Count_ = 0;
};
