// The page's texts taken again whenever setup asks for it (its language changed): the same setup
// string ids are rewritten, never new ones made.
#include "PortNameTable.h"
#include "SetupFormset.h"
#include "UsbPortPage.h"
#include "UsbPortPolicyState.h"
#include "UsbPortStrings.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/HiiString.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/StatusCode.h"

namespace {

VOID ReportProgress(UINT32 Code) {
  EFI_STATUS_CODE_PROTOCOL *StatusCodes = LocateService<EFI_STATUS_CODE_PROTOCOL>();
  if (StatusCodes != nullptr) {
    (VOID) StatusCodes->ReportStatusCode(EFI_PROGRESS_CODE, Code, 0, &USB_PORT_PACKAGE_LIST_GUID, nullptr);
  }
}

// An id of 0 is never written: HiiSetString would make a new string of it.
VOID Rewrite(EFI_HII_HANDLE Setup, EFI_STRING_ID SetupId, EFI_STRING_ID OwnId) {
  if (SetupId == 0) {
    return;
  }
  PoolPtr<CHAR16> Text(HiiGetString(gUsbPortPolicy.OwnHandle, OwnId, nullptr));
  if (!Text || HiiSetString(Setup, SetupId, Text.get()) == 0) {
    TRACE_FAILURE("RefreshPortString", EFI_NOT_FOUND);
  }
}

} // namespace

VOID EFIAPI RefreshUsbPortStrings(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ReportProgress(USB_PAGE_REFRESH_STARTED);
  EFI_HII_HANDLE Setup = FindSetupFormsetHandle();
  const PortNameTable *Table = gUsbPortPolicy.Names;
  if (Setup != nullptr && Table != nullptr) {
    Rewrite(Setup, Table->HelpStringId, STR_USB_PORT_HELP);
    for (UINTN Index = 0; Index < Table->EntryCount && Index < PORT_NAME_TABLE_CAPACITY; Index++) {
      Rewrite(Setup, Table->Entry[Index].SetupStringId, Table->Entry[Index].OwnStringId);
    }
  }
  ReportProgress(USB_PAGE_REFRESH_ENDED);
}
