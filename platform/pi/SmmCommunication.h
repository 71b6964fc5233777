// The PI SMM Communication protocol and the table of communication buffers the platform reserves
// for it below the SMM boundary.
#pragma once

#include "platform/uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_SMM_COMMUNICATION_PROTOCOL_GUID = {
    0xc68ed8e2, 0x9dc6, 0x4cbd, {0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32}};

struct EFI_SMM_COMMUNICATION_PROTOCOL;

// CommSize, when given, holds the whole buffer size in and the size the handler used out.
typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATION2)(IN const EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                                   IN OUT VOID *CommBuffer, IN OUT UINTN *CommSize OPTIONAL);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATION2 Communicate;
};
EFI_PROTOCOL_GUID_OF(EFI_SMM_COMMUNICATION_PROTOCOL, EFI_SMM_COMMUNICATION_PROTOCOL_GUID);

// Header of every buffer handed to Communicate: the handler's GUID and the length of what follows.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
};
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24);

// The region table, published as a configuration table. Its memory descriptors follow the fixed
// fields; the drivers step through them 40 bytes at a time.
inline constexpr EFI_GUID EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID = {
    0x4e28ca50, 0xd582, 0x44ac, {0xa1, 0x1f, 0xe3, 0xd5, 0x65, 0x26, 0xdb, 0x34}};

struct EDKII_PI_SMM_COMMUNICATION_REGION_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
  // EFI_MEMORY_DESCRIPTOR Entry[NumberOfEntries] follows.
};
static_assert(sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) == 16);
