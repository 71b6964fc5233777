/*
 * Starts the storage layers from the bottom up, stopping at the first failure, and takes them down
 * in the reverse order.
 */
#include "StorageStack.h"

namespace sim {

StorageStack::StorageStack(EFI_BOOT_SERVICES *BootServices)
    : RamDisks(BootServices), Partitions(BootServices), Volumes(BootServices) {
  Partitions.OnChildRemoval([this](EFI_HANDLE Child) { Volumes.Unmount(Child); });
}

EFI_STATUS StorageStack::Start() {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!ServiceInstalled_) {
    Status = RamDisks.Install();
    // Set only on success, so a later Start tries a failed install again.
    ServiceInstalled_ = Status == EFI_SUCCESS;
  }
  if (Status == EFI_SUCCESS) {
    Status = Partitions.Start();
  }
  if (Status == EFI_SUCCESS) {
    Status = Volumes.Start();
  }
  return Status;
}

void StorageStack::Stop() {
  Volumes.Stop();
  Partitions.Stop();
  RamDisks.RemoveAll();
}

} // namespace sim
