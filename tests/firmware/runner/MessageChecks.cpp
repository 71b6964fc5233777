/*
 * Compares the messages recorded while an event group is signalled with an expected list. The
 * record's running count is read before and after the signal, and the difference selects the
 * history entries to judge. Function codes are compared first as a whole sequence, and event
 * record contents are examined only once that sequence matches.
 */
#include "MessageChecks.h"

#include "BootMoments.h"
#include "StandInChecks.h"
#include "platform/lib/Print.h"
#include "recovery/core/FirmwareMessage.h"

namespace {

constexpr UINT32 NOT_UNDERSTOOD_CODE = 0xFF; // how a message for another handler is listed

// A list of function codes for a failure's text: "4 5", or "none".
struct CodeList {
  CHAR16 Text[40];
  UINTN Length = 0;

  VOID Add(UINT32 Code) {
    // Length counts characters but the size argument is in bytes: after "4 5" Length is 3, so 80 -
    // 6 = 74 bytes remain.
    Length += UnicodeSPrint(Text + Length, sizeof(Text) - Length * sizeof(CHAR16), Length == 0 ? u"%u" : u" %u", Code);
  }
  // Text is uninitialised until the first Add, so an empty list must not return it.
  const CHAR16 *Get() const { return Length == 0 ? u"none" : Text; }
};

VOID CheckMessage(const KX_SMM_MESSAGE_FACTS &Facts, const ExpectedMessage &Expected, UINT32 Position,
                  CheckOutcome *Outcome) {
  if (!Facts.Understood) {
    Fail(Outcome, u"message %u is not for the recovery handler", Position);
  } else if (!Facts.CarriedEventRecord || Facts.DataSize != sizeof(RecoveryEventRecord)) {
    Fail(Outcome, u"message %u (code %u) carries %u bytes, no event record", Position, Facts.FunctionCode,
         Facts.DataSize);
  } else if (Facts.TriggerKind != Expected.TriggerKind || Facts.ArmedMarkerMissing != Expected.ArmedMarkerMissing) {
    Fail(Outcome, u"message %u (code %u): trigger %u, armed marker missing %u; expected %u, %u", Position,
         Facts.FunctionCode, Facts.TriggerKind, Facts.ArmedMarkerMissing, Expected.TriggerKind,
         Expected.ArmedMarkerMissing);
  }
}

} // namespace

VOID CheckBootMomentMessages(const RunnerContext &Context, const VOID *Moment, CheckOutcome *Outcome) {
  auto *Expected = static_cast<const BootMomentMessages *>(Moment);
  const KX_SMM_MESSAGE_RECORD_PROTOCOL *Record = FindMessageRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"no stand-in SMM service records messages");
    return;
  }
  // Messages from earlier moments stay in the count, so this baseline keeps them out of the
  // comparison.
  UINT32 Before = Record->MessageCount;
  CheckEventGroupSignals(Context, Expected->EventGroup, Outcome);
  if (Outcome->Failed) {
    return;
  }
  UINT32 Sent = Record->MessageCount - Before;
  // The history is read as a ring; beyond its length, two indexes would share a slot.
  if (Sent > KX_SMM_MESSAGE_HISTORY_LENGTH) {
    Fail(Outcome, u"%u messages, more than the stand-in keeps", Sent);
    return;
  }
  // Comparing counts first keeps the loop from reading past Expected->Messages when too many
  // messages arrived.
  BOOLEAN SameCodes = Sent == Expected->Count ? TRUE : FALSE;
  for (UINT32 Index = 0; SameCodes && Index < Sent; Index++) {
    const KX_SMM_MESSAGE_FACTS &Facts = Record->History[(Before + Index) % KX_SMM_MESSAGE_HISTORY_LENGTH];
    SameCodes = Facts.Understood && Facts.FunctionCode == Expected->Messages[Index].FunctionCode ? TRUE : FALSE;
  }
  if (!SameCodes) {
    CodeList SentCodes;
    for (UINT32 Index = 0; Index < Sent; Index++) {
      const KX_SMM_MESSAGE_FACTS &Facts = Record->History[(Before + Index) % KX_SMM_MESSAGE_HISTORY_LENGTH];
      SentCodes.Add(Facts.Understood ? Facts.FunctionCode : NOT_UNDERSTOOD_CODE);
    }
    CodeList ExpectedCodes;
    for (UINTN Index = 0; Index < Expected->Count; Index++) {
      ExpectedCodes.Add(Expected->Messages[Index].FunctionCode);
    }
    Fail(Outcome, u"function codes sent: %s; expected: %s", SentCodes.Get(), ExpectedCodes.Get());
    return;
  }
  // Equal counts are established here, so one index serves both lists; reported positions start at
  // 1.
  for (UINT32 Index = 0; Index < Sent; Index++) {
    CheckMessage(Record->History[(Before + Index) % KX_SMM_MESSAGE_HISTORY_LENGTH], Expected->Messages[Index],
                 Index + 1, Outcome);
  }
}
