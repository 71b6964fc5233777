// Whether a file's content has the digest its manifest record gives for it.
#pragma once

#include "platform/uefi/Base.h"

// EFI_SUCCESS when the SHA-256 digest of the data equals ExpectedDigest (32 bytes);
// EFI_SECURITY_VIOLATION when it differs; EFI_INVALID_PARAMETER for missing or empty data or a
// missing digest; EFI_UNSUPPORTED without a hashing service; otherwise the service's failure.
[[nodiscard]] EFI_STATUS VerifyFileDigest(const VOID *Data, UINTN DataSize, const UINT8 *ExpectedDigest);
