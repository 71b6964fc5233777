#pragma once

#include "platform/uefi/SystemTable.h"

// The vendor table registered under Guid in the system table; EFI_NOT_FOUND when there is none.
[[nodiscard]] EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *Guid, VOID **Table);
