#include "SmmCommunicationStandIn.h"

#include "platform/SmmCommunication.h"
#include "platform/lib/ConfigTable.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/standin/SmmRegionTable.h"
#include "tests/firmware/SmmMessageRecord.h"

namespace {

constinit KX_SMM_MESSAGE_RECORD_PROTOCOL mRecord = {KX_SMM_MESSAGE_RECORD_REVISION, 0, {}, 0, 0, 0, FALSE};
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

constexpr UINTN HEADER_BYTES = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);

EFI_STATUS EFIAPI StandInCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                     UINTN *CommSize);

constinit EFI_SMM_COMMUNICATION_PROTOCOL mSmmCommunication = {StandInCommunicate};

// Accepts a message as the simulator's SMM service does, so a driver sees the same answers in both
// worlds: a size that cannot hold the header leaves nothing to dispatch on (and reading the header
// would run past the caller's buffer); without a size the header's own length must be sane.
EFI_STATUS EFIAPI StandInCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                     UINTN *CommSize) {
  if (This != &mSmmCommunication || CommBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Header = static_cast<const EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer);
  UINTN Size = 0;
  if (CommSize != nullptr) {
    if (*CommSize < HEADER_BYTES) {
      return EFI_INVALID_PARAMETER;
    }
    Size = *CommSize;
  } else {
    if (Header->MessageLength > ~static_cast<UINTN>(0) - HEADER_BYTES) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Size = HEADER_BYTES + Header->MessageLength;
  }

  mRecord.MessageCount++;
  CopyGuid(&mRecord.LastHeaderGuid, &Header->HeaderGuid);
  mRecord.LastMessageLength = Header->MessageLength;
  mRecord.LastCommSize = CommSize != nullptr ? *CommSize : 0;
  mRecord.LastBufferAddress = reinterpret_cast<UINTN>(CommBuffer);
  mRecord.LastBufferInRegion = LiesInRegion(mRecord.LastBufferAddress, Size);
  // No handler in an SMM world that is not there: the message goes back as it came.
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
    EFI_STATUS Status =
        PublishSmmRegionTable(gBS, STANDIN_REGION_ENTRIES, STANDIN_REGION_PAGES_PER_ENTRY, &Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return gBS->InstallMultipleProtocolInterfaces(&mStandInHandle, &EFI_SMM_COMMUNICATION_PROTOCOL_GUID,
                                                &mSmmCommunication, &KX_SMM_MESSAGE_RECORD_PROTOCOL_GUID,
                                                &mRecord, nullptr);
}
