// The boot services of the simulated firmware: the event, protocol and image models, plus the
// services that belong to none of them (configuration tables, the memory map, the monotonic
// counter, CRC-32, controller connection, ExitBootServices). FillTable points an
// EFI_BOOT_SERVICES table at all of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/uefi/SystemTable.h"
#include "EventModel.h"
#include "ImageModel.h"
#include "MemoryTracker.h"
#include "ProtocolDatabase.h"
#include "Timeline.h"

namespace sim {

class BootServicesModel {
public:
  BootServicesModel(Timeline &Log, MemoryTracker &Memory, EFI_SYSTEM_TABLE &SystemTable);

  EventModel Events;
  ProtocolDatabase Protocols;
  ImageModel Images;

  void FillTable(EFI_BOOT_SERVICES &Table);

  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
                          UINT32 *DescriptorVersion);
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);
  bool BootServicesExited() const { return Exited_; }
  EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  static UINT32 Crc32(const VOID *Data, UINTN Size);
  // Stand-in bus and partition drivers hook in here; without one, nothing binds to anything.
  using Connector = std::function<EFI_STATUS(EFI_HANDLE Controller, BOOLEAN Recursive)>;
  void SetConnector(Connector Connect) { Connect_ = std::move(Connect); }
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImages, EFI_DEVICE_PATH_PROTOCOL *RemainingPath,
                               BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child);

  // The table header checksum the firmware keeps for each of its tables.
  static void SealTableHeader(EFI_TABLE_HEADER &Header);

private:
  Timeline &Log_;
  MemoryTracker &Memory_;
  EFI_SYSTEM_TABLE &SystemTable_;
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTables_;
  UINT64 MonotonicCount_ = 0;
  bool Exited_ = false;
  Connector Connect_;
};

} // namespace sim
