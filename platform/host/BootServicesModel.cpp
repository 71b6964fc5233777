/*
 * Keeps the firmware state that several services have to agree on. Configuration tables live in a
 * vector that the system table points into, so each successful change refreshes that pointer and
 * reseals the header. GetMemoryMap hands out the tracker's allocation count as its key, and
 * ExitBootServices accepts only a key that still equals the count. Controller connection is passed
 * to a hook if one is set.
 */
#include "BootServicesModel.h"

#include <algorithm>

#include "../lib/Guid.h"

namespace sim {

// Protocols takes a reference to Events, and Images one to Protocols, so the members must stay
// declared in that order.
BootServicesModel::BootServicesModel(Timeline &Log, MemoryTracker &Memory, EFI_SYSTEM_TABLE &SystemTable)
    : Events(Log), Protocols(Log, Memory, Events), Images(Log, Memory, Protocols), Log_(Log), Memory_(Memory),
      SystemTable_(SystemTable) {
  // Dropping the registrations keeps the protocol database from signalling an event that no longer
  // exists. The lambda captures this, so the model must stay at its address.
  Events.OnClose = [this](EFI_EVENT Event) { Protocols.DropRegistrationsOf(Event); };
}

UINT32 BootServicesModel::Crc32(const VOID *Data, UINTN Size) {
  // The reflected CRC-32 of IEEE 802.3 that UEFI tables and GPT headers carry.
  UINT32 Crc = 0xFFFFFFFFu;
  auto *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      // The subtraction turns the low bit into a mask: 1 gives 0xFFFFFFFF and applies the
      // polynomial, 0 gives 0 and leaves just the shift. The nine ASCII bytes 123456789 yield
      // 0xCBF43926, and an empty range yields 0.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

void BootServicesModel::SealTableHeader(EFI_TABLE_HEADER &Header) {
  // The checksum field lies inside the summed bytes, so it must be zero first. HeaderSize spans
  // the whole table, so Header must be the start of that table, not a copy.
  Header.CRC32 = 0;
  Header.CRC32 = Crc32(&Header, Header.HeaderSize);
}

EFI_STATUS BootServicesModel::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Existing = std::find_if(ConfigTables_.begin(), ConfigTables_.end(), [&](const EFI_CONFIGURATION_TABLE &Entry) {
    return CompareGuid(&Entry.VendorGuid, Guid);
  });
  // A null table means removal, which fails if the GUID was not installed.
  if (Table == nullptr) {
    if (Existing == ConfigTables_.end()) {
      return EFI_NOT_FOUND;
    }
    ConfigTables_.erase(Existing);
    Log_.Record("RemoveConfigurationTable", GuidText(*Guid));
  } else if (Existing != ConfigTables_.end()) {
    Existing->VendorTable = Table;
    Log_.Record("InstallConfigurationTable", GuidText(*Guid));
  } else {
    ConfigTables_.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
    Log_.Record("InstallConfigurationTable", GuidText(*Guid));
  }
  // push_back may move the vector's storage, so the pointer is taken anew before the header is
  // sealed over it.
  SystemTable_.NumberOfTableEntries = ConfigTables_.size();
  SystemTable_.ConfigurationTable = ConfigTables_.empty() ? nullptr : ConfigTables_.data();
  SealTableHeader(SystemTable_.Hdr);
  // Whoever waits for this table is told through the event group of the same GUID.
  Events.SignalGroup(*Guid);
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                           UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<Allocation> Blocks = Memory_.Outstanding();
  UINTN Needed = Blocks.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorSize != nullptr) {
    *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = 1;
  }
  // Checked before the null pointers, so a caller can pass size 0 and no buffer to learn the size
  // needed.
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t Index = 0; Index < Blocks.size(); Index++) {
    // Start is rounded down to its page: 0x1000 bytes at 0x1010 give Start 0x1000 and End 0x2010,
    // which touch two pages.
    auto Start = reinterpret_cast<UINTN>(Blocks[Index].Address) & ~static_cast<UINTN>(EFI_PAGE_SIZE - 1);
    auto End = reinterpret_cast<UINTN>(Blocks[Index].Address) + Blocks[Index].Size;
    MemoryMap[Index] = EFI_MEMORY_DESCRIPTOR{};
    MemoryMap[Index].Type = Blocks[Index].Type;
    MemoryMap[Index].PhysicalStart = Start;
    MemoryMap[Index].NumberOfPages = EfiSizeToPages(End - Start);
  }
  *MemoryMapSize = Needed;
  // The map changes with every allocation, so the allocation count is a key that goes stale
  // exactly when the firmware's would.
  *MapKey = Memory_.AllocationCount();
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  if (Protocols.Interface(ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A stale key changes nothing, so the caller can fetch the map again and retry.
  if (MapKey != Memory_.AllocationCount()) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalled before Exited_ is set, so handlers still see boot services as running.
  Events.SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  Exited_ = true;
  Log_.Record("ExitBootServices", "");
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = MonotonicCount_++;
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImages,
                                                EFI_DEVICE_PATH_PROTOCOL *RemainingPath, BOOLEAN Recursive) {
  (void)DriverImages;
  (void)RemainingPath;
  if (!Protocols.IsHandle(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before the hook runs, so whatever the hook records comes after it.
  Log_.Record("ConnectController", "handle");
  return Connect_ ? Connect_(Controller, Recursive) : EFI_NOT_FOUND;
}

EFI_STATUS BootServicesModel::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child) {
  (void)DriverImage;
  (void)Child;
  if (!Protocols.IsHandle(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  Log_.Record("DisconnectController", HexText(reinterpret_cast<UINTN>(Controller)));
  return EFI_SUCCESS; // no driver is bound, so there is nothing to stop
}

} // namespace sim
