// A menu built from the main package's texts: a title, lines of text and options the user
// chooses from, drawn by the platform's dialog service. The helper sends no dialog
// notifications; its callers do, around whatever they count as one screen.
#pragma once

#include "platform/uefi/Hii.h"

// Shows the box and returns the service's status; on success *Selection holds the index of the
// chosen option (options are numbered from 0 in the order given). On EFI_TIMEOUT *Selection is
// what the caller preset. A line whose text cannot be found ends the lines there: the box shows
// the ones before it. An option without a text stops everything with EFI_NOT_FOUND, since a menu
// with a blank choice would be answered blindly.
// No line, no option or no Selection: EFI_INVALID_PARAMETER. No dialog service: its locate status.
[[nodiscard]] EFI_STATUS ShowChoiceDialog(EFI_STRING_ID TitleId, Span<const EFI_STRING_ID> LineIds,
                                          Span<const EFI_STRING_ID> OptionIds, UINT16 DefaultIndex, UINT64 *Selection,
                                          BOOLEAN TimerEnabled, UINT16 TimeoutSeconds, BOOLEAN FinalFlag);
