// The notifications a caller sends around its dialogs, so the platform knows whose screens follow.
// The dialog helpers never send them themselves: the callers decide what one "screen" is, such as
// a retry screen shown several times between one pair of notifications.
#pragma once

#include "platform/uefi/Base.h"

// Both tell the platform's notification service with the main package-list GUID; without that
// service they do nothing.
VOID NotifyBeforeDialog();
VOID NotifyAfterDialog();
