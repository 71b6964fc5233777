/*
 * Releases the English pool strings of the port name table and passes a copy of the table to the
 * SMM side. The copy carries the addresses of the strings, not their characters, so they must stay
 * allocated until SendPortNameTable has returned.
 */
#include "PortNameTable.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SmmChannel.h"

VOID FreeEnglishTexts(PortNameTable &Table) {
  for (PortNameEntry &Entry : Table.Entry) {
    if (Entry.EnglishText != 0) {
      FreePool(reinterpret_cast<VOID *>(static_cast<UINTN>(Entry.EnglishText)));
      // Clearing the address lets FreePortNameTable run after an earlier FreeEnglishTexts without
      // freeing a string twice.
      Entry.EnglishText = 0;
    }
  }
}

VOID FreePortNameTable(PortNameTable *&Table) {
  if (Table != nullptr) {
    FreeEnglishTexts(*Table);
  }
  FreeAndClear(Table);
}

VOID SendPortNameTable(const PortNameTable &Table) {
  VOID *Buffer = nullptr;
  EFI_STATUS Status = ClaimRegionBuffer(sizeof(PortNameMessage), &Buffer);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ClaimRegionBuffer", Status);
    return;
  }
  auto *Message = static_cast<PortNameMessage *>(Buffer);
  CopyMem(&Message->HeaderGuid, &PORT_NAME_TABLE_GUID, sizeof(EFI_GUID));
  // The length is that of the table alone, 648 bytes, not of the 672-byte message.
  WriteUnaligned64(&Message->MessageLength, sizeof(PortNameTable));
  CopyMem(&Message->Table, &Table, sizeof(PortNameTable));
  // The handler answers nothing the driver needs, so the status of the call is only traced.
  Status = CommunicateRegionMessage(Message, sizeof(PortNameMessage));
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CommunicateRegionMessage", Status);
  }
}
