/*
 * Keeps a pointer to a caller-owned hook table and hands out a reference, falling back to an empty
 * table on null.
 */
#include "RecoveryAcquireInternal.h"

namespace {

IMAGE_STATE(RecoveryAcquire) constinit const RecoveryAcquireHooks *mHooks = nullptr;
IMAGE_STATE_REGISTER(RecoveryAcquire);

constexpr RecoveryAcquireHooks NoHooks = {};

} // namespace

// The table is not copied, so it must outlive its use.
VOID SetRecoveryAcquireHooks(const RecoveryAcquireHooks *Hooks) { mHooks = Hooks; }

const RecoveryAcquireHooks &AcquireHooks() { return mHooks != nullptr ? *mHooks : NoHooks; }
