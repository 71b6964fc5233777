// The default definition of the network set-up around each download, linked when the interface
// selection is not: the network stays as the firmware has brought it up, so a download goes out
// over whatever interface the download service itself finds, and its status is the one the run
// sees. A build that links the interface selection replaces this definition with its own.
#include "RecoveryAcquire.h"

EFI_STATUS ConfigureRecoveryNetwork(BOOLEAN Up) {
  (VOID) Up;
  return EFI_SUCCESS;
}
