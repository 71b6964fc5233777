// What a driver told the firmware at a boot moment: the SMM messages that reached the platform
// stand-in while the moment's event group was notified.
#pragma once

#include "Scenario.h"

// One message as the recovery driver's handler would see it: its function code and the two
// bytes of its event record that the sender fills in.
struct ExpectedMessage {
  UINT8 FunctionCode;
  UINT8 TriggerKind;
  UINT8 ArmedMarkerMissing;
};

// A boot moment and every message it must cause, in order; no others.
struct BootMomentMessages {
  const EFI_GUID *EventGroup;
  const ExpectedMessage *Messages;
  UINTN Count;
};

// Signals the event group of the BootMomentMessages Argument points at and checks the messages
// that reached the stand-in meanwhile against it.
VOID CheckBootMomentMessages(const RunnerContext &Context, const VOID *Moment, CheckOutcome *Outcome);
