/*
 * Reads three boot configuration variables and keeps them in image-wide state for the boot policy.
 * KxBootConfigLoaded drives the loading and must return true before the cached records mean
 * anything. Once a load succeeds, the variables are not read again.
 */
#include "RecoveryBootInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Variables.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

// Kept in the image rather than in pool: the copies live until the platform resets.
IMAGE_STATE(KxBootConfig) constinit BOOLEAN mLoaded = FALSE;
IMAGE_STATE(KxBootConfig) constinit KxBootOrderRecord mUefiBootOrder = {};
IMAGE_STATE(KxBootConfig) constinit KxBootOrderRecord mLegacyBootOrder = {};
IMAGE_STATE(KxBootConfig) constinit KxBootOptionsRecord mBootOptions = {};
IMAGE_STATE_REGISTER(KxBootConfig);

EFI_STATUS ReadKxBootOptions(KxBootOptionsRecord *Record) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariable(KX_BOOT_OPTIONS_VARIABLE_NAME, &KX_VARIABLE_GUID, Data.outVoid(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadKxBootOptions", Status);
    return Status;
  }
  // Only the leading 6 bytes are kept: a 10-byte variable loads, a 5-byte one is refused.
  if (Size < sizeof(*Record)) {
    TRACE_FAILURE("ReadKxBootOptions", EFI_BAD_BUFFER_SIZE);
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem(Record, Data.get(), sizeof(*Record));
  return EFI_SUCCESS;
}

// All three or none: a partial set would let one list's answer stand while another is unknown.
VOID TryLoadKxBootConfig() {
  // The reads go into locals, so a failure at the second or third variable leaves the cached
  // records untouched.
  KxBootOrderRecord UefiBootOrder;
  KxBootOrderRecord LegacyBootOrder;
  KxBootOptionsRecord BootOptions;
  if (EFI_ERROR(ReadKxBootOrder(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &UefiBootOrder)) ||
      EFI_ERROR(ReadKxBootOrder(KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, &LegacyBootOrder)) ||
      EFI_ERROR(ReadKxBootOptions(&BootOptions))) {
    return;
  }
  mUefiBootOrder = UefiBootOrder;
  mLegacyBootOrder = LegacyBootOrder;
  mBootOptions = BootOptions;
  // Set only after all three copies are in place, since this flag is what vouches for them.
  mLoaded = TRUE;
}

} // namespace

BOOLEAN KxBootConfigLoaded() {
  if (!mLoaded) {
    TryLoadKxBootConfig();
  }
  return mLoaded;
}

// The accessors neither load nor check anything; before a successful load they return zeroed
// records.
const KxBootOrderRecord &KxCachedUefiBootOrder() { return mUefiBootOrder; }
const KxBootOrderRecord &KxCachedLegacyBootOrder() { return mLegacyBootOrder; }
const KxBootOptionsRecord &KxCachedBootOptions() { return mBootOptions; }
