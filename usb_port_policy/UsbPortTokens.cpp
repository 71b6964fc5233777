#include "UsbPortTokens.h"

#include "UsbPortPolicyState.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/PcdTokens.h"

namespace {

UINT8 Read8(UINTN Token) { return gUsbPortPolicy.Pcd == nullptr ? 0 : gUsbPortPolicy.Pcd->Get8(Token); }
BOOLEAN ReadBool(UINTN Token) {
  return gUsbPortPolicy.Pcd == nullptr ? FALSE : (gUsbPortPolicy.Pcd->GetBool(Token) ? TRUE : FALSE);
}

} // namespace

UINT8 UsbControlMode() { return Read8(USB_CONTROL_MODE_TOKEN); }

UINT8 SidePortCount(UINTN Side) {
  if (Side < 1 || Side > USB_SIDE_COUNT) {
    return 0;
  }
  UINT8 Count = Read8(SIDE_PORT_COUNT_TOKENS[Side - 1]);
  return Count > USB_MAX_PORTS_PER_SIDE ? static_cast<UINT8>(USB_MAX_PORTS_PER_SIDE) : Count;
}

BOOLEAN UsbCapability(UINTN Index) { return Index < 6 ? ReadBool(CAPABILITY_TOKENS[Index]) : FALSE; }

BOOLEAN AllPortsForcedOff() { return ReadBool(ALL_PORTS_OFF_TOKEN); }

EFI_STATUS SetPortStateToken(UINT8 Value) {
  if (gUsbPortPolicy.Pcd == nullptr) {
    TRACE_FAILURE("LocatePcd", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  // A PCD driver asked to set a token its database lacks may fault instead of refusing: the token
  // is set only once the platform's own walk of the default space lists it.
  EFI_STATUS Status = FindPcdToken(gUsbPortPolicy.Pcd->GetNextToken, nullptr, PORT_STATE_TOKEN);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PcdTokenDeclared", Status);
    return Status;
  }
  return gUsbPortPolicy.Pcd->Set8(PORT_STATE_TOKEN, Value);
}
