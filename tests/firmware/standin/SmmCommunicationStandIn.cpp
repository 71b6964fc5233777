#include "SmmCommunicationStandIn.h"

#include "platform/pi/SmmCommunication.h"
#include "platform/lib/ConfigTable.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/standin/SmmCommunicateRequest.h"
#include "platform/standin/SmmRegionTable.h"
#include "recovery/core/FirmwareMessage.h"
#include "tests/firmware/SmmMessageRecord.h"

namespace {

constinit KX_SMM_MESSAGE_RECORD_PROTOCOL mRecord = {KX_SMM_MESSAGE_RECORD_REVISION, 0, {}, 0, 0, 0, FALSE, {}, FALSE};
constinit EFI_HANDLE mStandInHandle = nullptr;

EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *FindRegionTable() {
  VOID *Table = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, &Table))) {
    return nullptr;
  }
  return static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(Table);
}

// Whether Size bytes at Address lie inside one entry of the region table. The table is walked by
// its own descriptor size: this is the reader that checks the table, not one of its users.
BOOLEAN LiesInRegion(UINT64 Address, UINT64 Size) {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Table == nullptr || Table->DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Entry = SmmRegionTableEntry(Table, Index);
    UINT64 Start = Entry->PhysicalStart;
    UINT64 Length = EfiPagesToSize(Entry->NumberOfPages);
    if (Address >= Start && Size <= Length && Address - Start <= Length - Size) {
      return TRUE;
    }
  }
  return FALSE;
}

// What a message of Size bytes at CommBuffer told the recovery handler. The facts are read the way
// that handler would read them: the function code only from a whole message under its GUID, the
// event record only where the message says it lies, and only when it lies in the region, since an
// SMM handler touches no memory outside what the platform set aside for it.
KX_SMM_MESSAGE_FACTS ReadMessageFacts(const VOID *CommBuffer, UINTN Size) {
  KX_SMM_MESSAGE_FACTS Facts = {};
  auto *Message = static_cast<const FirmwareMessage *>(CommBuffer);
  if (Size < sizeof(FirmwareMessage) || !CompareGuid(&Message->HeaderGuid, &RECOVERY_SMM_HANDLER_GUID) ||
      Message->MessageLength < FIRMWARE_MESSAGE_LENGTH) {
    return Facts;
  }
  Facts.Understood = TRUE;
  Facts.FunctionCode = Message->FunctionCode;
  Facts.DataSize = Message->DataSize;
  if (Message->DataAddress == 0 || Message->DataSize != sizeof(RecoveryEventRecord) ||
      !LiesInRegion(Message->DataAddress, Message->DataSize)) {
    return Facts;
  }
  auto *Record = reinterpret_cast<const RecoveryEventRecord *>(static_cast<UINTN>(Message->DataAddress));
  Facts.CarriedEventRecord = TRUE;
  Facts.TriggerKind = Record->TriggerKind;
  Facts.ArmedMarkerMissing = Record->ArmedMarkerMissing;
  return Facts;
}

EFI_STATUS EFIAPI StandInCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);

constinit EFI_SMM_COMMUNICATION_PROTOCOL mSmmCommunication = {StandInCommunicate};

// Accepts a message by the same rule as the simulator's SMM service, so a driver sees the same
// answers in both worlds.
EFI_STATUS EFIAPI StandInCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  if (This != &mSmmCommunication) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_STATUS Status = CheckSmmCommunicateRequest(CommBuffer, CommSize, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Header = static_cast<const EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer);

  mRecord.MessageCount++;
  CopyGuid(&mRecord.LastHeaderGuid, &Header->HeaderGuid);
  mRecord.LastMessageLength = Header->MessageLength;
  mRecord.LastCommSize = CommSize != nullptr ? *CommSize : 0;
  mRecord.LastBufferAddress = reinterpret_cast<UINTN>(CommBuffer);
  mRecord.LastBufferInRegion = LiesInRegion(mRecord.LastBufferAddress, Size);
  const KX_SMM_MESSAGE_FACTS Facts = ReadMessageFacts(CommBuffer, Size);
  mRecord.History[(mRecord.MessageCount - 1) % KX_SMM_MESSAGE_HISTORY_LENGTH] = Facts;
  if (mRecord.AnswerRecoveryMessages && Facts.Understood) {
    static_cast<FirmwareMessage *>(CommBuffer)->ReturnStatus = EFI_SUCCESS;
  }
  // Otherwise no handler in an SMM world that is not there: the message goes back as it came.
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallSmmCommunicationStandIn() {
  VOID *Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID, nullptr, &Existing))) {
    return EFI_SUCCESS;
  }
  if (FindRegionTable() == nullptr) {
    EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = nullptr;
    EFI_STATUS Status = PublishSmmRegionTable(gBS, STANDIN_REGION_ENTRIES, STANDIN_REGION_PAGES_PER_ENTRY, &Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return gBS->InstallMultipleProtocolInterfaces(&mStandInHandle, &EFI_SMM_COMMUNICATION_PROTOCOL_GUID,
                                                &mSmmCommunication, &KX_SMM_MESSAGE_RECORD_PROTOCOL_GUID, &mRecord,
                                                nullptr);
}
