// The firmware's partition driver publishes, on every partition it makes, what it read from the
// partition table (EFI_PARTITION_INFO_PROTOCOL). The runner reads it to see the recovery disk's
// table through the firmware's eyes instead of ours.
#pragma once

#include "platform/uefi/Partition.h"

inline constexpr EFI_GUID EFI_PARTITION_INFO_PROTOCOL_GUID = {
    0x8cf2f62c, 0xbc9b, 0x4821, {0x80, 0x8d, 0xec, 0x9e, 0xc4, 0x21, 0xa1, 0xa0}};

inline constexpr UINT32 PARTITION_TYPE_OTHER = 0;
inline constexpr UINT32 PARTITION_TYPE_MBR = 1;
inline constexpr UINT32 PARTITION_TYPE_GPT = 2;

#pragma pack(push, 1)
struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System; // set for an EFI System Partition
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
};
#pragma pack(pop)
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 16 + sizeof(EFI_PARTITION_ENTRY));
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, System) == 8);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Info) == 16);
