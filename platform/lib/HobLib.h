// Finding hand-off blocks in the HOB list the DXE core publishes as a configuration table.
#pragma once

#include "platform/pi/Hob.h"

// The list's first HOB, or null when the system table carries none.
VOID *GetHobList();
// The first HOB of Type at or after Start; null at the end of the list.
VOID *GetNextHob(UINT16 Type, const VOID *Start);
// The first GUID extension HOB named Guid at or after Start / in the whole list; null when none.
VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *Start);
VOID *GetFirstGuidHob(const EFI_GUID *Guid);
// The data after the name of a GUID extension HOB, and its size.
VOID *GetGuidHobData(const VOID *GuidHob);
UINTN GetGuidHobDataSize(const VOID *GuidHob);
