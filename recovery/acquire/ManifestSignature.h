// Whether "recovery.sig" is a valid signature of a manifest under a 256-byte public key, as the
// platform's crypto service judges it.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr UINTN AGENT_SIGNING_KEY_SIZE = 256;

// EFI_SUCCESS, or RECOVERY_MANIFEST_SIGNATURE_BAD for every kind of failure: the crypto service's
// own status is not kept.
[[nodiscard]] EFI_STATUS VerifyManifestSignature(const UINT8 *Manifest, UINTN ManifestSize, const UINT8 *Signature,
                                                 UINTN SignatureSize, const UINT8 *PublicKey);
