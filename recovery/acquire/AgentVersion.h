// The agent version a manifest carries, which orders manifests from different sources.
#pragma once

#include "platform/uefi/Base.h"

// Version receives the low 16 bits of the decimal number after the first "agent_version=" in the
// manifest's bytes, or 0 when there is none. EFI_INVALID_PARAMETER for a missing manifest or one
// shorter than MANIFEST_MINIMUM_SIZE.
[[nodiscard]] EFI_STATUS ReadAgentVersion(const UINT8 *Manifest, UINTN ManifestSize, UINT16 *Version);
