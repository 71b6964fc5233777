// The firmware's SMM service holds the request record of a recovery asked for before this boot;
// the driver fetches it once and passes it with every recovery it starts itself.
#pragma once

#include "platform/uefi/SystemTable.h"

// Asks for the record with an empty event record. Only a full-size answer is taken: any other
// size is EFI_BAD_BUFFER_SIZE and RecoveryRequestData is left as it was.
[[nodiscard]] EFI_STATUS FetchRecoveryRequestData();
// FetchRecoveryRequestData as an End-of-DXE handler; the event stays open.
VOID EFIAPI OnEndOfDxeFetchRequestData(IN EFI_EVENT Event, IN VOID *Context);
