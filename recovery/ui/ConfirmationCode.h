// Asks the user to type a code the platform's message-box service shows, before the driver does
// something that destroys data. The service chooses the code, reads what is typed and decides
// whether it matches; the driver only supplies the texts and reads the verdict.
#pragma once

#include "platform/uefi/Hii.h"

// Title, prompt and lines are main-package texts. True only when the user entered the code;
// false when there is no line, no message-box service, a line whose text cannot be found (the
// warning must not be shown incomplete), or the user cancelled or mistyped. Sends the dialog
// notifications around the prompt itself, since nothing else is shown with it.
[[nodiscard]] BOOLEAN ShowConfirmationCode(EFI_STRING_ID TitleId, EFI_STRING_ID PromptId,
                                           Span<const EFI_STRING_ID> LineIds);
