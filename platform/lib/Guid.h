/*
 * Compares and copies GUIDs by their bytes, accepting null pointers.
 */
#pragma once

#include "platform/uefi/Base.h"

BOOLEAN CompareGuid(const EFI_GUID *First, const EFI_GUID *Second);
VOID CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source);
