// The DXE services table, found among the configuration tables. Only the dispatcher is called here.
#pragma once

#include "platform/uefi/SystemTable.h"

inline constexpr EFI_GUID DXE_SERVICES_TABLE_GUID = {
    0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}};

// EFI_NOT_FOUND when no driver was left to dispatch.
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);

// The memory- and I/O-space members before the dispatcher are kept as slots.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;
  VOID *AllocateMemorySpace;
  VOID *FreeMemorySpace;
  VOID *RemoveMemorySpace;
  VOID *GetMemorySpaceDescriptor;
  VOID *SetMemorySpaceAttributes;
  VOID *GetMemorySpaceMap;
  VOID *AddIoSpace;
  VOID *AllocateIoSpace;
  VOID *FreeIoSpace;
  VOID *RemoveIoSpace;
  VOID *GetIoSpaceDescriptor;
  VOID *GetIoSpaceMap;
  EFI_DISPATCH Dispatch;
  VOID *Schedule;
  VOID *Trust;
  VOID *ProcessFirmwareVolume;
  VOID *SetMemorySpaceCapabilities;
};
static_assert(offsetof(DXE_SERVICES, Dispatch) == 24 + 13 * 8);
static_assert(sizeof(DXE_SERVICES) == 24 + 18 * 8);
