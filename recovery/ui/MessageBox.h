// A message with buttons, drawn by the platform's dialog service: the caller's title and lines
// and the buttons it asks for, with texts from the button package. The helper sends no dialog
// notifications; its callers do.
#pragma once

#include "platform/uefi/Base.h"

// The buttons a caller may ask for, one bit each. The chosen button's bit is the selection.
inline constexpr UINT8 MESSAGE_BOX_OK = 0x01;
inline constexpr UINT8 MESSAGE_BOX_CANCEL = 0x02;
inline constexpr UINT8 MESSAGE_BOX_YES = 0x04;
inline constexpr UINT8 MESSAGE_BOX_NO = 0x08;
inline constexpr UINT8 MESSAGE_BOX_RETRY = 0x10;
inline constexpr UINT8 MESSAGE_BOX_ABORT = 0x20;
inline constexpr UINT8 MESSAGE_BOX_CONTINUE = 0x40;

// Shows Lines (and a blank line under them) with the buttons of ButtonMask, which always appear
// in the same order whatever the order of the bits, with the focus on "Ok" when it is offered.
// Keys typed before the box appears are thrown away, so a key meant for an earlier screen cannot
// answer this one. The box is shown again until the user picks one of its buttons (EFI_SUCCESS,
// *Selection = that button's bit), cancels (EFI_ABORTED) or the timer runs out (EFI_TIMEOUT).
// No line, a null line, no Selection or a mask without any button: EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS ShowMessageBox(const CHAR16 *Title, Span<const CHAR16 *const> Lines, UINT8 ButtonMask,
                                        UINT64 *Selection);
