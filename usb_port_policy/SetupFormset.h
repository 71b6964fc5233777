// The setup formset that receives the port checkboxes, found through the setup driver's service.
#pragma once

#include "platform/uefi/Hii.h"

// Null when the service or the formset is not there.
EFI_HII_HANDLE FindSetupFormsetHandle();
