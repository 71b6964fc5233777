// The EFI_BOOT_SERVICES members of the simulated firmware: each is an EFIAPI function, as driver
// code calls it, that hands the call to the live simulator's models.
#include <cstring>
#include <utility>
#include <vector>

#include "BootServicesModel.h"
#include "Simulator.h"

namespace sim {

// The members, by their table names.
namespace members {

// Looked up on each call, because table members get no object pointer. The functions hold no state
// of their own, so a simulator must be current whenever one of them is called.
BootServicesModel &Boot() { return Simulator::Current().Boot(); }
// Pool and page calls go straight to the tracker, whose allocation count serves as the memory map
// key.
MemoryTracker &Memory() { return Simulator::Current().Memory; }

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) { return Boot().Events.RaiseTPL(NewTpl); }
VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) { Boot().Events.RestoreTPL(OldTpl); }

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Address) {
  return Memory().AllocatePages(Type, MemoryType, Pages, Address);
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) { return Memory().FreePages(Address, Pages); }
// Goes to the boot services model rather than the tracker, since the key it returns is the one
// ExitBootServices compares there.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *Size, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                               UINT32 *DescriptorVersion) {
  return Boot().GetMemoryMap(Size, Map, MapKey, DescriptorSize, DescriptorVersion);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Memory().AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePool(VOID *Buffer) { return Memory().FreePool(Buffer); }

// The null argument is the event group: a plain event belongs to none. CreateEventEx with a null
// Group ends in the same call.
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                              EFI_EVENT *Event) {
  return Boot().Events.CreateEvent(Type, NotifyTpl, Notify, Context, nullptr, Event);
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                const EFI_GUID *Group, EFI_EVENT *Event) {
  return Boot().Events.CreateEvent(Type, NotifyTpl, Notify, Context, Group, Event);
}
// TriggerTime is passed on unconverted in UEFI's units of 100 ns, whereas Stall takes
// microseconds: one second is 10,000,000 here and 1,000,000 there.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Boot().Events.SetTimer(Event, Type, TriggerTime);
}
EFI_STATUS EFIAPI WaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  return Boot().Events.WaitForEvent(Count, Events, Index);
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) { return Boot().Events.SignalEvent(Event); }
// Must reach the same EventModel whose OnClose hook the BootServicesModel constructor set, since
// that hook drops the protocol registrations tied to the event.
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) { return Boot().Events.CloseEvent(Event); }
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) { return Boot().Events.CheckEvent(Event); }

// Handle is passed by address because it is also an output: as UEFI defines it, a null handle asks
// for a new one, which is how BootLogoService::Install gets its own.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  return Boot().Protocols.InstallProtocolInterface(Handle, Protocol, Type, Interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Old, VOID *New) {
  return Boot().Protocols.ReinstallProtocolInterface(Handle, Protocol, Old, New);
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  return Boot().Protocols.UninstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return Boot().Protocols.HandleProtocol(Handle, Protocol, Interface);
}
// The Registration value returned here is the search key for LocateHandle with ByRegisterNotify,
// so both must use the same protocol database. BlockIoWatch relies on this pairing.
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return Boot().Protocols.RegisterProtocolNotify(Protocol, Event, Registration);
}
// BufferSize counts bytes, not handles: room for one handle is 8 on x64. BlockIoWatch passes
// exactly that and calls again until the status is no longer EFI_SUCCESS.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return Boot().Protocols.LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}
// DevicePath is both input and output: under UEFI it comes back pointing at the part of the path
// that the device found does not cover, so the caller's pointer itself is handed on.
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device) {
  return Boot().Protocols.LocateDevicePath(Protocol, DevicePath, Device);
}
// Handled by the boot services model itself, because the change also has to reach the system
// table's entry count, pointer and checksum.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  return Boot().InstallConfigurationTable(Guid, Table);
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *Source,
                            UINTN SourceSize, EFI_HANDLE *Image) {
  return Boot().Images.LoadImage(BootPolicy, Parent, DevicePath, Source, SourceSize, Image);
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return Boot().Images.StartImage(Image, ExitDataSize, ExitData);
}
// Goes to the same ImageModel as StartImage, since in UEFI the Status given here becomes the
// result of the StartImage call that launched the image.
EFI_STATUS EFIAPI Exit(EFI_HANDLE Image, EFI_STATUS Status, UINTN ExitDataSize, CHAR16 *ExitData) {
  return Boot().Images.Exit(Image, Status, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE Image) { return Boot().Images.UnloadImage(Image); }
// MapKey must come from the latest GetMemoryMap; if the allocation count has changed since, the
// call is refused with EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE Image, UINTN MapKey) { return Boot().ExitBootServices(Image, MapKey); }

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) { return Boot().GetNextMonotonicCount(Count); }
EFI_STATUS EFIAPI Stall(UINTN Microseconds) { return Boot().Events.Stall(Microseconds); }
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
  return Boot().Events.SetWatchdogTimer(Timeout, Code, DataSize, Data);
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImages,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingPath, BOOLEAN Recursive) {
  return Boot().ConnectController(Controller, DriverImages, RemainingPath, Recursive);
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child) {
  return Boot().DisconnectController(Controller, DriverImage, Child);
}
// UEFI tracks an open by its agent and controller, so CloseProtocol has to be given the same pair
// that was passed here.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                               EFI_HANDLE Controller, UINT32 Attributes) {
  return Boot().Protocols.OpenProtocol(Handle, Protocol, Interface, Agent, Controller, Attributes);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  return Boot().Protocols.CloseProtocol(Handle, Protocol, Agent, Controller);
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries, UINTN *Count) {
  return Boot().Protocols.OpenProtocolInformation(Handle, Protocol, Entries, Count);
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  return Boot().Protocols.ProtocolsPerHandle(Handle, Buffer, Count);
}
// Unlike LocateHandle, Count is a number of handles and the array is allocated for the caller, who
// frees it with FreePool under UEFI rules.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *Count, EFI_HANDLE **Buffer) {
  return Boot().Protocols.LocateHandleBuffer(SearchType, Protocol, SearchKey, Count, Buffer);
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Boot().Protocols.LocateProtocol(Protocol, Registration, Interface);
}

// The variadic members take (GUID, interface) pairs in the firmware's calling convention, so the
// list is read with the Microsoft x64 va_list whatever the host's own convention is.
std::vector<std::pair<const EFI_GUID *, VOID *>> ReadPairs(__builtin_ms_va_list &Args) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
  for (;;) {
    // The GUID is read first and the interface only if the GUID is not null, so the terminator
    // takes a single slot. The arguments A, a, B, b, null give the pairs (A, a) and (B, b); a null
    // alone gives an empty list. Reading both values in one expression could swap them or run past
    // the end.
    auto *Protocol = __builtin_va_arg(Args, const EFI_GUID *);
    if (Protocol == nullptr) {
      return Pairs;
    }
    auto *Interface = __builtin_va_arg(Args, VOID *);
    Pairs.emplace_back(Protocol, Interface);
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  // ReadPairs takes Args by reference and uses it up; va_start and va_end stay together here, as
  // the language requires both in the same function.
  auto Pairs = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  // The list is complete before the model is called, so the model gets the pairs as one request
  // and not one by one.
  return Boot().Protocols.InstallMultiple(Handle, Pairs);
}
// Handle comes by value, unlike in the install call, because removal needs a handle that already
// exists and returns no new one.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  return Boot().Protocols.UninstallMultiple(Handle, Pairs);
}

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  // An empty range is an error for callers of the service, although BootServicesModel::Crc32
  // itself would return 0 for it.
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32 = BootServicesModel::Crc32(Data, DataSize);
  // The sum is finished before it is stored, so Crc32 may point into Data. To reproduce a table's
  // checksum the caller must first zero its CRC32 field, as SealTableHeader does.
  return EFI_SUCCESS;
}
// UEFI lets source and destination overlap, which memmove handles and memcpy would not.
VOID EFIAPI CopyMem(VOID *Destination, const VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }
// Size and value change places: SetMem(Buffer, 16, 0xFF) becomes memset(Buffer, 0xFF, 16).
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

} // namespace members

// Stores only plain function pointers, nothing tied to this object: a call through the table
// reaches whichever simulator is current at that time.
void BootServicesModel::FillTable(EFI_BOOT_SERVICES &Table) {
  // Clears the table first, so a slot not assigned below is null instead of holding an old value,
  // and the checksum does not depend on earlier contents.
  Table = EFI_BOOT_SERVICES{};
  Table.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Table.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  // Must be set before the sealing at the end, because it decides how many bytes the checksum
  // covers: the whole table, not just its header.
  Table.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Table.RaiseTPL = members::RaiseTpl;
  Table.RestoreTPL = members::RestoreTpl;
  Table.AllocatePages = members::AllocatePages;
  Table.FreePages = members::FreePages;
  Table.GetMemoryMap = members::GetMemoryMap;
  Table.AllocatePool = members::AllocatePool;
  Table.FreePool = members::FreePool;
  Table.CreateEvent = members::CreateEvent;
  Table.SetTimer = members::SetTimer;
  Table.WaitForEvent = members::WaitForEvent;
  Table.SignalEvent = members::SignalEvent;
  Table.CloseEvent = members::CloseEvent;
  Table.CheckEvent = members::CheckEvent;
  Table.InstallProtocolInterface = members::InstallProtocolInterface;
  Table.ReinstallProtocolInterface = members::ReinstallProtocolInterface;
  Table.UninstallProtocolInterface = members::UninstallProtocolInterface;
  Table.HandleProtocol = members::HandleProtocol;
  Table.RegisterProtocolNotify = members::RegisterProtocolNotify;
  Table.LocateHandle = members::LocateHandle;
  Table.LocateDevicePath = members::LocateDevicePath;
  Table.InstallConfigurationTable = members::InstallConfigurationTable;
  Table.LoadImage = members::LoadImage;
  Table.StartImage = members::StartImage;
  Table.Exit = members::Exit;
  Table.UnloadImage = members::UnloadImage;
  Table.ExitBootServices = members::ExitBootServices;
  Table.GetNextMonotonicCount = members::GetNextMonotonicCount;
  Table.Stall = members::Stall;
  Table.SetWatchdogTimer = members::SetWatchdogTimer;
  Table.ConnectController = members::ConnectController;
  Table.DisconnectController = members::DisconnectController;
  Table.OpenProtocol = members::OpenProtocol;
  Table.CloseProtocol = members::CloseProtocol;
  Table.OpenProtocolInformation = members::OpenProtocolInformation;
  Table.ProtocolsPerHandle = members::ProtocolsPerHandle;
  Table.LocateHandleBuffer = members::LocateHandleBuffer;
  Table.LocateProtocol = members::LocateProtocol;
  Table.InstallMultipleProtocolInterfaces = members::InstallMultipleProtocolInterfaces;
  Table.UninstallMultipleProtocolInterfaces = members::UninstallMultipleProtocolInterfaces;
  Table.CalculateCrc32 = members::CalculateCrc32;
  Table.CopyMem = members::CopyMem;
  Table.SetMem = members::SetMem;
  Table.CreateEventEx = members::CreateEventEx;
  // Comes last because the function pointers are part of the checksum; a member assigned or
  // replaced afterwards makes it stale until the header is sealed again.
  SealTableHeader(Table.Hdr);
}

} // namespace sim
