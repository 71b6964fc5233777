// The table of the setup page's port entries: which question shows which port, under which
// string ids, with the port's English name for the SMM side. Allocated once and kept for the boot.
#pragma once

#include "platform/uefi/Hii.h"

inline constexpr UINTN PORT_NAME_TABLE_CAPACITY = 20;

#pragma pack(push, 1)

struct PortNameEntry {
  UINT8 Side; // 0 front ... 5 bottom
  UINT8 Port; // 0 for the side's title, n for port n
  UINT8 Reserved2[6];
  UINT64 OwnHandle; // the driver's own HII handle
  UINT16 OwnStringId;
  UINT16 SetupStringId; // 0 for titles and for ports that got no checkbox
  UINT8 Reserved20[4];
  UINT64 EnglishText; // a pool string while the table is sent, 0 afterwards
};
static_assert(sizeof(PortNameEntry) == 32);
static_assert(offsetof(PortNameEntry, Port) == 1);
static_assert(offsetof(PortNameEntry, OwnHandle) == 8);
static_assert(offsetof(PortNameEntry, OwnStringId) == 16);
static_assert(offsetof(PortNameEntry, SetupStringId) == 18);
static_assert(offsetof(PortNameEntry, EnglishText) == 24);

struct PortNameTable {
  PortNameEntry Entry[PORT_NAME_TABLE_CAPACITY];
  UINT16 HelpStringId; // in the setup package
  UINT8 EntryCount;
  UINT8 Reserved643[5];
};
static_assert(sizeof(PortNameTable) == 648);
static_assert(offsetof(PortNameTable, HelpStringId) == 640);
static_assert(offsetof(PortNameTable, EntryCount) == 642);

#pragma pack(pop)

// Frees the table and any English text still in it, and clears the caller's pointer.
VOID FreePortNameTable(PortNameTable *&Table);
// Frees every entry's English text.
VOID FreeEnglishTexts(PortNameTable &Table);

// The message that hands the table to the SMM side: its header and a copy of the table.
inline constexpr EFI_GUID PORT_NAME_TABLE_GUID = {
    0x1ad9b513, 0x5e5e, 0x4242, {0x80, 0x2a, 0x98, 0x19, 0x12, 0x92, 0xa7, 0xc2}};

#pragma pack(push, 1)
struct PortNameMessage {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength; // the table's size
  PortNameTable Table;
};
#pragma pack(pop)
static_assert(sizeof(PortNameMessage) == 672);
static_assert(offsetof(PortNameMessage, MessageLength) == 16);
static_assert(offsetof(PortNameMessage, Table) == 24);

// Sends the table through the SMM communication region. Nothing is read back; a region without
// room skips the message.
VOID SendPortNameTable(const PortNameTable &Table);
