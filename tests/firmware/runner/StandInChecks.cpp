/*
 * Looks up two things in the running firmware, the message record protocol and the SMM region
 * table, and compares their contents with what the drivers rely on. Each check fetches the
 * pointers afresh and keeps nothing for the next one; mismatches go into the caller's
 * CheckOutcome. The channel check sends one real message and then rereads the same record and
 * table to see what that message changed. It takes the record's revision and the table's layout as
 * given, so the two checks that test those belong before it.
 */
#include "StandInChecks.h"

#include "platform/pi/SmmCommunication.h"
#include "platform/lib/ConfigTable.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/standin/SmmRegionTable.h"
#include "recovery/core/FirmwareMessage.h"
#include "tests/firmware/SmmMessageRecord.h"

namespace {

// The stride at which the drivers step through the region's descriptors.
constexpr UINT32 DRIVER_DESCRIPTOR_STRIDE = 40;

// Values the channel check puts into its record, none of them zero, so that a stand-in reading the
// wrong bytes shows.
constexpr UINT8 SENT_TRIGGER_KIND = 3;
constexpr UINT8 SENT_ARMED_MARKER_MISSING = 1;

// The result points at the live table, not at a copy, so reading it again after a message shows
// the entries as the channel left them. Null when the configuration table has no such GUID.
EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *FindRegionTable() {
  VOID *Table = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, &Table))) {
    return nullptr;
  }
  return static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(Table);
}

// Every entry a driver may claim is free and carries no claim mark.
VOID CheckEntriesFree(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table, CheckOutcome *Outcome) {
  // Entry 0 is not one the drivers may claim, so it is skipped. With fewer than two entries the
  // loop has nothing to look at and reports nothing; CheckRegionTableUsable turns such a table
  // away before calling this.
  for (UINT32 Index = 1; Index < Table->NumberOfEntries; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Entry = SmmRegionTableEntry(Table, Index);
    if (Entry->Type != EfiConventionalMemory || Entry->Attribute != 0) {
      Fail(Outcome, u"region entry %u has type %u attribute 0x%lx", Index, Entry->Type, Entry->Attribute);
      return;
    }
  }
}

// The facts the stand-in kept of the message it just took: what the drivers' channel put into the
// message and its data must reach the record intact, or no later check of a driver's messages
// could be trusted.
VOID CheckHistoryHoldsFetch(const KX_SMM_MESSAGE_RECORD_PROTOCOL *Record, CheckOutcome *Outcome) {
  // The history is a ring: message 1 is read from slot 0, and message
  // KX_SMM_MESSAGE_HISTORY_LENGTH + 1 from slot 0 again. The newest message is therefore found
  // from the count alone, which must be at least 1 for the slot to mean anything.
  const KX_SMM_MESSAGE_FACTS &Facts = Record->History[(Record->MessageCount - 1) % KX_SMM_MESSAGE_HISTORY_LENGTH];
  // The tests form one chain because each rests on the one before: the record's bytes mean nothing
  // unless the message was understood and carried a record of the right size. At most one failure
  // is reported.
  if (!Facts.Understood || Facts.FunctionCode != FIRMWARE_FETCH_REQUEST_DATA) {
    Fail(Outcome, u"history holds function code %u (understood %u)", Facts.FunctionCode, Facts.Understood);
  } else if (!Facts.CarriedEventRecord || Facts.DataSize != sizeof(RecoveryEventRecord)) {
    Fail(Outcome, u"history holds no event record (data size %u)", Facts.DataSize);
  } else if (Facts.TriggerKind != SENT_TRIGGER_KIND || Facts.ArmedMarkerMissing != SENT_ARMED_MARKER_MISSING) {
    Fail(Outcome, u"history holds trigger %u, armed-marker byte %u", Facts.TriggerKind, Facts.ArmedMarkerMissing);
  }
}

} // namespace

KX_SMM_MESSAGE_RECORD_PROTOCOL *FindMessageRecord() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&KX_SMM_MESSAGE_RECORD_PROTOCOL_GUID, nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<KX_SMM_MESSAGE_RECORD_PROTOCOL *>(Interface);
}

VOID CheckStandInSmmCommunication(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no SMM Communication protocol", Status);
    return;
  }
  KX_SMM_MESSAGE_RECORD_PROTOCOL *Record = FindMessageRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"SMM Communication is the firmware's own; nothing records messages");
    return;
  }
  // The revision vouches for the layout of the record. CheckChannelMessageRecorded reads the
  // fields without testing it again.
  if (Record->Revision != KX_SMM_MESSAGE_RECORD_REVISION) {
    Fail(Outcome, u"message record revision %u", Record->Revision);
  }
}

VOID CheckRegionTableUsable(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Table == nullptr) {
    Fail(Outcome, u"no region table in the configuration table");
    return;
  }
  // The drivers step by a fixed 40 bytes whatever the table announces. With descriptors of 48
  // bytes, entry 1 would begin 48 bytes after entry 0, but a driver would read it at 40, still
  // inside entry 0.
  if (Table->DescriptorSize != DRIVER_DESCRIPTOR_STRIDE) {
    Fail(Outcome, u"descriptor size %u, the drivers step by %u", Table->DescriptorSize, DRIVER_DESCRIPTOR_STRIDE);
    return;
  }
  if (Table->NumberOfEntries < 2) {
    Fail(Outcome, u"%u entries: none for the drivers", Table->NumberOfEntries);
    return;
  }
  for (UINT32 Index = 1; Index < Table->NumberOfEntries; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Entry = SmmRegionTableEntry(Table, Index);
    // The mask keeps the offset within a page, which must be 0: with 4096-byte pages 0x7F001000
    // passes, while 0x7F001010 leaves 0x10 and fails.
    if (Entry->NumberOfPages == 0 || Entry->PhysicalStart == 0 || (Entry->PhysicalStart & (EFI_PAGE_SIZE - 1)) != 0) {
      Fail(Outcome, u"region entry %u at 0x%lx with %lu pages", Index, Entry->PhysicalStart, Entry->NumberOfPages);
      return;
    }
  }
  CheckEntriesFree(Table, Outcome);
}

VOID CheckChannelMessageRecorded(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  KX_SMM_MESSAGE_RECORD_PROTOCOL *Record = FindMessageRecord();
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Record == nullptr || Table == nullptr) {
    Fail(Outcome, u"no stand-in SMM service to send to");
    return;
  }
  // Messages sent earlier in the boot are already counted, so only the difference tells what this
  // send did. In the failure text below, 0 means the message never reached Communicate and 2 that
  // it went out twice.
  UINT32 CountBefore = Record->MessageCount;
  RecoveryEventRecord Data = {};
  Data.TriggerKind = SENT_TRIGGER_KIND;
  Data.ArmedMarkerMissing = SENT_ARMED_MARKER_MISSING;
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = SendFirmwareMessage(FIRMWARE_FETCH_REQUEST_DATA, &Data, &Size);

  // EFI_NOT_FOUND is the passing result here: no handler answers, so the preset status must come
  // back unchanged, and even EFI_SUCCESS is a failure. From here on no mismatch returns early, so
  // the remaining comparisons still run.
  if (Status != EFI_NOT_FOUND) {
    FailStatus(Outcome, u"unanswered message gave", Status);
  }
  if (Record->MessageCount != CountBefore + 1) {
    Fail(Outcome, u"Communicate called %u times", Record->MessageCount - CountBefore);
  }
  if (!CompareGuid(&Record->LastHeaderGuid, &RECOVERY_SMM_HANDLER_GUID)) {
    Fail(Outcome, u"header GUID %08x-%04x-%04x-...", Record->LastHeaderGuid.Data1, Record->LastHeaderGuid.Data2,
         Record->LastHeaderGuid.Data3);
  }
  // Two different sizes: the first is the whole buffer handed to Communicate, the second the
  // length announced in the message's header.
  if (Record->LastCommSize != sizeof(FirmwareMessage) || Record->LastMessageLength != FIRMWARE_MESSAGE_LENGTH) {
    Fail(Outcome, u"size %lu, message length %lu", Record->LastCommSize, Record->LastMessageLength);
  }
  if (!Record->LastBufferInRegion) {
    Fail(Outcome, u"message at 0x%lx is outside the region", Record->LastBufferAddress);
  }
  CheckHistoryHoldsFetch(Record, Outcome);
  // Looks at the entries after the send, so a buffer the channel claimed and did not give back
  // shows up here.
  CheckEntriesFree(Table, Outcome);
}
