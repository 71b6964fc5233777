/*
 * Keeps a list of handles, each owning its interface records, and answers the boot-service calls
 * that install, find, open and remove them. The records live on the heap behind owning pointers,
 * so their addresses stay fixed and double as the handles and registration keys given to callers.
 * An installation queues its record on the matching registrations and then signals their events;
 * the registration searches take records off those queues. Removal has to take a record off the
 * queues before destroying it, and a handle goes with its last interface. A counter shared by the
 * lookup calls lets a chosen one fail on purpose.
 */
#include "ProtocolDatabase.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "../lib/DevicePathLib.h"
#include "../lib/Guid.h"

namespace sim {

namespace {

// Bytes before the first end node, or no value for a path with a node shorter than its header.
std::optional<UINTN> PathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEndType(Node); Node = NextDevicePathNode(Node)) {
    // NextDevicePathNode advances by the node's own length, so a length of 0 would keep the walk
    // on the same node for ever.
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return std::nullopt;
    }
    Size += DevicePathNodeLength(Node);
  }
  return Size;
}

// Whether Prefix, a whole number of Path's leading nodes, is where Path starts.
bool StartsWithNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathBody, const EFI_DEVICE_PATH_PROTOCOL *Prefix,
                     UINTN PrefixBody) {
  // The size test comes first because it keeps memcmp within Path's body. An empty prefix compares
  // zero bytes and so matches every path.
  if (PrefixBody > PathBody || std::memcmp(Path, Prefix, PrefixBody) != 0) {
    return false;
  }
  // Adds up Path's node lengths until they reach or pass PrefixBody, which must fall on a node
  // boundary. With nodes of 12 and 8 bytes, a PrefixBody of 12 stops at 12 and matches; one of 16
  // runs through 12 to 20 and does not.
  UINTN Offset = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Offset < PrefixBody; Node = NextDevicePathNode(Node)) {
    Offset += DevicePathNodeLength(Node);
  }
  return Offset == PrefixBody;
}

} // namespace

// One agent's opens of an interface for one controller with one set of attributes; a repeat raises
// OpenCount instead of adding a record. Driver and exclusive opens stay at 1, because OpenProtocol
// answers their repeat before it gets to the counting.
struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// One protocol on one handle. Registration queues hold raw pointers to these records, so one may
// be destroyed only after it has been taken off every queue.
struct InterfaceRecord {
  EFI_GUID Protocol;
  // May be null: installation accepts a null interface, and the protocol still counts as present
  // on the handle.
  VOID *Interface;
  HandleRecord *Owner;
  UINT64 Serial; // installation order across the whole database
  std::vector<OpenRecord> Opens;
};

// The address of this record is the EFI_HANDLE callers hold. Between calls it has at least one
// interface, since it is created together with its first and erased with its last.
struct HandleRecord {
  // Drawn from the same counter as the interface serials and used to name the handle in the log.
  // In an empty database the first installation gives the handle 1 and its interface 2.
  UINT64 Serial;
  std::vector<std::unique_ptr<InterfaceRecord>> Interfaces;
};

// The address of this record is the registration key returned to the caller and later passed back
// as SearchKey or Registration.
struct NotifyRegistration {
  EFI_GUID Protocol;
  EFI_EVENT Event;
  std::deque<InterfaceRecord *> Fresh; // installed since the registration, not yet handed out
};

ProtocolDatabase::ProtocolDatabase(Timeline &Log, MemoryTracker &Memory, EventModel &Events)
    : Log_(Log), Memory_(Memory), Events_(Events) {}
// Defined here rather than in the header, where the record types are only declared: the owning
// pointers need the complete types to delete them.
ProtocolDatabase::~ProtocolDatabase() = default;

// Compares addresses and never dereferences Handle, so null or a pointer that is no handle simply
// gives nullptr.
HandleRecord *ProtocolDatabase::FindHandle(EFI_HANDLE Handle) const {
  for (auto &Record : Handles_) {
    if (static_cast<EFI_HANDLE>(Record.get()) == Handle) {
      return Record.get();
    }
  }
  return nullptr;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE Handle) const { return Handle != nullptr && FindHandle(Handle) != nullptr; }

// The first match is the only one, because InstallProtocolInterface refuses a second interface
// with the same GUID on a handle.
InterfaceRecord *ProtocolDatabase::FindInterface(HandleRecord &Handle, const EFI_GUID &Protocol) const {
  for (auto &Entry : Handle.Interfaces) {
    if (CompareGuid(&Entry->Protocol, &Protocol)) {
      return Entry.get();
    }
  }
  return nullptr;
}

// Null also comes back for a protocol installed with a null interface, so this result alone does
// not prove the protocol absent.
VOID *ProtocolDatabase::Interface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  HandleRecord *Record = FindHandle(Handle);
  InterfaceRecord *Entry = Record != nullptr ? FindInterface(*Record, Protocol) : nullptr;
  return Entry != nullptr ? Entry->Interface : nullptr;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<InterfaceRecord *> Found;
  for (auto &Handle : Handles_) {
    if (InterfaceRecord *Entry = FindInterface(*Handle, Protocol)) {
      Found.push_back(Entry);
    }
  }
  // Handles_ is in creation order, which can differ from the order in which this protocol arrived.
  // If handle A is older than B but B received the protocol first, B comes first here.
  std::sort(Found.begin(), Found.end(), [](auto *A, auto *B) { return A->Serial < B->Serial; });
  std::vector<EFI_HANDLE> Result;
  for (InterfaceRecord *Entry : Found) {
    Result.push_back(static_cast<EFI_HANDLE>(Entry->Owner));
  }
  return Result;
}

void ProtocolDatabase::Notify(InterfaceRecord &Entry) {
  std::vector<EFI_EVENT> ToSignal;
  for (auto &Registration : Registrations_) {
    if (CompareGuid(&Registration->Protocol, &Entry.Protocol)) {
      // Queued before any event is signalled, so that a handler looking up its registration
      // already finds the instance.
      Registration->Fresh.push_back(&Entry);
      ToSignal.push_back(Registration->Event);
    }
  }
  // Signalling works from its own list, after the walk, so registrations added or dropped
  // meanwhile cannot invalidate the loop above.
  for (EFI_EVENT Event : ToSignal) {
    (void)Events_.SignalEvent(Event);
  }
}

bool ProtocolDatabase::DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL *Path) const {
  std::optional<UINTN> Body = PathBodySize(Path);
  for (auto &Handle : Handles_) {
    auto *Existing = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        Interface(static_cast<EFI_HANDLE>(Handle.get()), EFI_DEVICE_PATH_PROTOCOL_GUID));
    // Two paths are equal when their bodies have the same size and bytes; the end nodes are left
    // out. A malformed path on either side has no size and so matches nothing.
    if (Existing != nullptr && Body && PathBodySize(Existing) == Body && std::memcmp(Existing, Path, *Body) == 0) {
      return true;
    }
  }
  return false;
}

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                      EFI_INTERFACE_TYPE Type, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  // A null *Handle asks for a new handle. Both failure returns lie outside this branch, so a new
  // handle cannot be left behind without an interface.
  if (*Handle == nullptr) {
    Handles_.push_back(std::make_unique<HandleRecord>());
    Record = Handles_.back().get();
    Record->Serial = NextSerial_++;
  } else {
    Record = FindHandle(*Handle);
    // An unknown handle and a protocol already on the handle give the same error.
    if (Record == nullptr || FindInterface(*Record, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto Entry = std::make_unique<InterfaceRecord>();
  Entry->Protocol = *Protocol;
  Entry->Interface = Interface;
  Entry->Owner = Record;
  Entry->Serial = NextSerial_++;
  // Taken before the move below empties Entry; the record itself does not move, so the reference
  // stays good for Notify.
  InterfaceRecord &Installed = *Entry;
  Record->Interfaces.push_back(std::move(Entry));
  *Handle = static_cast<EFI_HANDLE>(Record);
  Log_.Record("InstallProtocol", GuidText(*Protocol) + " on handle " + HexText(Record->Serial));
  // Comes last, when the record is in place and the caller's handle is written, so an event
  // handler sees the finished installation.
  Notify(Installed);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                        VOID *NewInterface) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Entry = FindInterface(*Record, *Protocol);
  if (Entry == nullptr || Entry->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  // Only driver and exclusive opens block the exchange. Other open records stay on the entry and
  // carry over to the new interface.
  for (const OpenRecord &Open : Entry->Opens) {
    if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
      return EFI_ACCESS_DENIED; // the driver managing it would have to let go first
    }
  }
  // The record is changed in place, so it keeps its Serial and with it its position in
  // HandlesWith.
  Entry->Interface = NewInterface;
  // An instance still waiting in a queue is taken out first, because Notify adds it again and it
  // would otherwise be handed out twice for one registration.
  for (auto &Registration : Registrations_) {
    auto &Fresh = Registration->Fresh;
    Fresh.erase(std::remove(Fresh.begin(), Fresh.end(), Entry), Fresh.end());
  }
  Log_.Record("ReinstallProtocol", GuidText(*Protocol) + " on handle " + HexText(Record->Serial));
  Notify(*Entry);
  return EFI_SUCCESS;
}

// Handle must not be used after this call, since the record may have been destroyed.
void ProtocolDatabase::RemoveHandleIfEmpty(HandleRecord *Handle) {
  if (Handle->Interfaces.empty()) {
    Handles_.erase(std::remove_if(Handles_.begin(), Handles_.end(), [&](auto &Held) { return Held.get() == Handle; }),
                   Handles_.end());
  }
}

EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Entry = FindInterface(*Record, *Protocol);
  if (Entry == nullptr || Entry->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  // Opens that are neither by driver nor exclusive do not hold the interface; their records
  // disappear with it.
  for (const OpenRecord &Open : Entry->Opens) {
    if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  // The queues hold raw pointers, so without this a later search by registration would read a
  // destroyed record.
  for (auto &Registration : Registrations_) {
    auto &Fresh = Registration->Fresh;
    Fresh.erase(std::remove(Fresh.begin(), Fresh.end(), Entry), Fresh.end());
  }
  // Logged before the erasing below, which may destroy Record. Protocol can also point into Entry,
  // as the GUID pointers from ProtocolsPerHandle do.
  Log_.Record("UninstallProtocol", GuidText(*Protocol) + " on handle " + HexText(Record->Serial));
  auto &List = Record->Interfaces;
  List.erase(std::remove_if(List.begin(), List.end(), [&](auto &Held) { return Held.get() == Entry; }), List.end());
  RemoveHandleIfEmpty(Record);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::InstallMultiple(EFI_HANDLE *Handle,
                                             const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked for all pairs before the first is installed, so a device path that is already present
  // is refused with nothing to undo and no event signalled.
  for (auto &[Protocol, Interface] : Pairs) {
    if (CompareGuid(Protocol, &EFI_DEVICE_PATH_PROTOCOL_GUID) && Interface != nullptr &&
        DevicePathInstalled(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface))) {
      return EFI_ALREADY_STARTED; // a device path names one device
    }
  }
  // A local copy, so the caller's handle changes only on success. If it starts null, the first
  // installation fills it in and the remaining pairs go onto that same new handle.
  EFI_HANDLE Target = *Handle;
  size_t Installed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Installed < Pairs.size(); Installed++) {
    Status = InstallProtocolInterface(&Target, Pairs[Installed].first, EFI_NATIVE_INTERFACE, Pairs[Installed].second);
    if (Status != EFI_SUCCESS) {
      break;
    }
  }
  if (Status != EFI_SUCCESS) {
    // Installed is the index of the pair that failed, so the undo starts just below it: a failure
    // at index 2 removes 1, then 0. If the handle was new, removing pair 0 takes it away as well.
    while (Installed-- > 0) {
      (void)UninstallProtocolInterface(Target, Pairs[Installed].first, Pairs[Installed].second);
    }
    return Status;
  }
  *Handle = Target;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallMultiple(EFI_HANDLE Handle,
                                               const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  size_t Removed = 0;
  // Stops at the first pair that cannot be removed, leaving in Removed the number that were.
  for (; Removed < Pairs.size(); Removed++) {
    if (UninstallProtocolInterface(Handle, Pairs[Removed].first, Pairs[Removed].second) != EFI_SUCCESS) {
      break;
    }
  }
  if (Removed == Pairs.size()) {
    return EFI_SUCCESS;
  }
  // Put back what went, so the handle is as it was. The last removal may have taken the handle
  // itself; the reinstalled interfaces then live on a new one, as the firmware's would.
  EFI_HANDLE Target = IsHandle(Handle) ? Handle : nullptr;
  // Runs backwards from the last removed pair: with 2 removed it reinstalls 1, then 0. When Target
  // starts null, the first reinstallation sets it and the others join that handle. Each is an
  // ordinary installation, with a new Serial and notifications of its own.
  while (Removed-- > 0) {
    (void)InstallProtocolInterface(&Target, Pairs[Removed].first, EFI_NATIVE_INTERFACE, Pairs[Removed].second);
  }
  // The caller gets this status whichever error the single removal returned.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes after the parameter checks, so a call with bad arguments does not use up a count. The
  // output is already null by then, as it is for a protocol that is really absent.
  if (LookupFails()) {
    return EFI_UNSUPPORTED;
  }
  InterfaceRecord *Entry = FindInterface(*Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Interface = Entry->Interface;
  return EFI_SUCCESS;
}

// Stores an absolute count: after 5 lookups, an Nth of 2 gives 7, which the second lookup from now
// reaches. The count is raised before it is compared, so a stored 0 matches no lookup. A new call
// replaces the earlier setting.
void ProtocolDatabase::FailLookupAt(unsigned long Nth) { FailLookupAt_ = Nth == 0 ? 0 : LookupCount_ + Nth; }

bool ProtocolDatabase::LookupFails() {
  if (++LookupCount_ != FailLookupAt_) {
    return false;
  }
  // Cleared on use, so one request fails one lookup.
  FailLookupAt_ = 0;
  return true;
}

EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr || Registration == nullptr || !Events_.IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  // Fresh starts empty, so instances installed before the registration are not reported through
  // it.
  auto Record = std::make_unique<NotifyRegistration>();
  Record->Protocol = *Protocol;
  Record->Event = Event;
  *Registration = Record.get();
  Registrations_.push_back(std::move(Record));
  return EFI_SUCCESS;
}

// Pending instances go with the registration. Its key is then unknown: LocateProtocol answers it
// with EFI_NOT_FOUND and the handle searches with EFI_INVALID_PARAMETER.
void ProtocolDatabase::DropRegistrationsOf(EFI_EVENT Event) {
  Registrations_.erase(
      std::remove_if(Registrations_.begin(), Registrations_.end(), [&](auto &Held) { return Held->Event == Event; }),
      Registrations_.end());
}

// Shared by LocateHandle and LocateHandleBuffer. Success means at least one handle was found; an
// empty result is turned into EFI_NOT_FOUND. A search by registration changes state, as it takes
// the handle it returns off the queue.
std::vector<HandleRecord *> ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                     VOID *SearchKey, EFI_STATUS &Status) {
  std::vector<HandleRecord *> Found;
  Status = EFI_SUCCESS;
  switch (SearchType) {
  case AllHandles:
    for (auto &Handle : Handles_) {
      Found.push_back(Handle.get());
    }
    break;
  case ByProtocol:
    if (Protocol == nullptr) {
      Status = EFI_INVALID_PARAMETER;
      return Found;
    }
    for (EFI_HANDLE Handle : HandlesWith(*Protocol)) {
      Found.push_back(static_cast<HandleRecord *>(Handle));
    }
    break;
  case ByRegisterNotify: {
    auto It =
        std::find_if(Registrations_.begin(), Registrations_.end(), [&](auto &Held) { return Held.get() == SearchKey; });
    // The key is only compared with the addresses of live registrations, so a dropped one is
    // rejected without being read.
    if (SearchKey == nullptr || It == Registrations_.end()) {
      Status = EFI_INVALID_PARAMETER;
      return Found;
    }
    // One new handle a call: the caller loops until the search comes back empty.
    if (!(*It)->Fresh.empty()) {
      // Owner is still valid here: uninstalling clears a record from the queues, and a handle
      // outlives its interfaces.
      Found.push_back((*It)->Fresh.front()->Owner);
      (*It)->Fresh.pop_front();
    }
    break;
  }
  default:
    Status = EFI_INVALID_PARAMETER;
    return Found;
  }
  if (Found.empty()) {
    Status = EFI_NOT_FOUND;
  }
  return Found;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *BufferSize, EFI_HANDLE *Buffer) {
  // A null Buffer is allowed with a size of 0, which is how a caller asks for the size it needs.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Placed before Search so that a forced failure takes nothing off a registration's queue, and
  // the next call still finds the instance.
  if (LookupFails()) {
    return EFI_NOT_FOUND;
  }
  if (SearchType == ByRegisterNotify) {
    // Peek first so that a too-small buffer does not consume the new handle.
    auto It =
        std::find_if(Registrations_.begin(), Registrations_.end(), [&](auto &Held) { return Held.get() == SearchKey; });
    if (It != Registrations_.end() && !(*It)->Fresh.empty() && *BufferSize < sizeof(EFI_HANDLE)) {
      *BufferSize = sizeof(EFI_HANDLE);
      return EFI_BUFFER_TOO_SMALL;
    }
  }
  EFI_STATUS Status;
  std::vector<HandleRecord *> Found = Search(SearchType, Protocol, SearchKey, Status);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // With 8-byte handles, 3 matches need 24 bytes. A caller offering 16 gets EFI_BUFFER_TOO_SMALL
  // with the size set to 24; one offering 64 succeeds and has it cut to 24, the part in use.
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Needed;
  for (size_t Index = 0; Index < Found.size(); Index++) {
    Buffer[Index] = static_cast<EFI_HANDLE>(Found[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  if (LookupFails()) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status;
  std::vector<HandleRecord *> Found = Search(SearchType, Protocol, SearchKey, Status);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  VOID *Memory = nullptr;
  // The array comes from pool and belongs to the caller, who frees it. Found has at least one
  // handle here, so the size is never 0.
  Status = Memory_.AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(Memory);
  for (size_t Index = 0; Index < Found.size(); Index++) {
    Handles[Index] = static_cast<EFI_HANDLE>(Found[Index]);
  }
  *NoHandles = Found.size();
  *Buffer = Handles;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                              EFI_HANDLE *Device) {
  if (DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A failed lookup leaves the caller's path and handle as they were.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = *DevicePath;
  EFI_HANDLE Found = nullptr;
  // Searches with local copies before the lookup is counted, because only the search can tell a
  // malformed path, which must not count, from a valid lookup.
  const EFI_STATUS Status = FindDevicePath(Protocol, &Remaining, &Found);
  if (Status == EFI_INVALID_PARAMETER) {
    return Status;
  }
  if (LookupFails()) {
    return EFI_NOT_FOUND;
  }
  if (Status == EFI_SUCCESS) {
    *DevicePath = Remaining;
    *Device = Found;
  }
  return Status;
}

// Finds the handle with the protocol whose device path covers the most leading nodes of the given
// one, then moves *DevicePath past them. For a 30-byte body and installed paths of 12 and 20
// matching bytes, the 20 wins and the pointer moves on by 20. A complete match leaves it at the
// end node.
EFI_STATUS ProtocolDatabase::FindDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                            EFI_HANDLE *Device) const {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<UINTN> PathBody = PathBodySize(*DevicePath);
  if (!PathBody) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Best = nullptr;
  UINTN BestSize = 0;
  for (EFI_HANDLE Handle : HandlesWith(*Protocol)) {
    auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (Path == nullptr) {
      continue;
    }
    std::optional<UINTN> Body = PathBodySize(Path);
    // The null test lets a path with an empty body, size 0, become the first candidate. The strict
    // comparison keeps the earliest installed handle when sizes are equal.
    if (Body && (Best == nullptr || *Body > BestSize) && StartsWithNodes(*DevicePath, *PathBody, Path, *Body)) {
      Best = static_cast<HandleRecord *>(Handle);
      BestSize = *Body;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = static_cast<EFI_HANDLE>(Best);
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // Fails before the queue is touched, so the instance waits for the next call with this
  // registration.
  if (LookupFails()) {
    return EFI_NOT_FOUND;
  }
  // With a registration the instance comes from its queue alone; Protocol has to be non-null but
  // does not take part in the choice.
  if (Registration != nullptr) {
    auto It = std::find_if(Registrations_.begin(), Registrations_.end(),
                           [&](auto &Held) { return Held.get() == Registration; });
    if (It == Registrations_.end() || (*It)->Fresh.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = (*It)->Fresh.front()->Interface;
    (*It)->Fresh.pop_front();
    return EFI_SUCCESS;
  }
  // The list is in installation order, so the front is the longest-installed instance. The lookup
  // below needs this-> because the parameter Interface hides the method of that name.
  std::vector<EFI_HANDLE> Handles = HandlesWith(*Protocol);
  if (Handles.empty()) {
    return EFI_NOT_FOUND;
  }
  *Interface = this->Interface(Handles.front(), *Protocol);
  return EFI_SUCCESS;
}

// Passes through argument checks, the forced failure, the lookup and the conflict check before it
// records the open, so a refused request leaves the open list as it was.
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                          EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr || (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Matches the whole value, so driver with exclusive is the one accepted combination of flags;
  // others end in the default case.
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  // A child controller is opening its parent's protocol, so the controller cannot be the handle
  // that carries it.
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    if (!IsHandle(Agent) || !IsHandle(Controller) || Handle == Controller) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsHandle(Agent) || !IsHandle(Controller)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  // No controller is required here, unlike for the driver opens, and it is not checked either.
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsHandle(Agent)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  if (Interface != nullptr) {
    *Interface = nullptr;
  }
  if (LookupFails()) {
    return EFI_UNSUPPORTED;
  }
  InterfaceRecord *Entry = FindInterface(*Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A test reports only whether the protocol is there. Returning now leaves no open record and
  // avoids the writes through Interface below, which may be null for this attribute alone.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  const bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  for (const OpenRecord &Open : Entry->Opens) {
    const bool HeldByDriver = (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    const bool HeldExclusive = (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
    // Driver and exclusive opens exclude each other and themselves, so Opens has at most one such
    // record. While a driver holds the interface, a get-protocol open still passes; a second
    // driver is denied, and the same agent repeating its request learns that it already has it.
    if ((WantsDriver || WantsExclusive) && (HeldByDriver || HeldExclusive)) {
      if (Open.Agent == Agent && Open.Attributes == Attributes) {
        *Interface = Entry->Interface;
        return EFI_ALREADY_STARTED;
      }
      // Taking it from another driver would mean disconnecting that driver; nothing here
      // models the driver-binding protocol, so the request is refused as firmware refuses a
      // driver that will not let go.
      return EFI_ACCESS_DENIED;
    }
  }
  *Interface = Entry->Interface;
  for (OpenRecord &Open : Entry->Opens) {
    if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  Entry->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                                           EFI_HANDLE Controller) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr || !IsHandle(Agent) ||
      (Controller != nullptr && !IsHandle(Controller))) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Entry = FindInterface(*Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto &Opens = Entry->Opens;
  // Attributes and OpenCount play no part: one close removes every record of this agent and
  // controller, even one opened three times. A null Controller matches the records opened without
  // one.
  auto Closed = std::remove_if(Opens.begin(), Opens.end(), [&](const OpenRecord &Open) {
    return Open.Agent == Agent && Open.Controller == Controller;
  });
  // Tested before the erase, which would invalidate both iterators.
  if (Closed == Opens.end()) {
    return EFI_NOT_FOUND;
  }
  Opens.erase(Closed, Opens.end());
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                     UINTN *EntryCount) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Entry = FindInterface(*Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Memory = nullptr;
  UINTN Count = Entry->Opens.size();
  // An interface nobody has opened still gets room for one entry, so the pool is not asked for 0
  // bytes; the reported count stays 0. The caller frees the buffer.
  EFI_STATUS Status = Memory_.AllocatePool(
      EfiBootServicesData, (Count == 0 ? 1 : Count) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Memory);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Memory);
  for (UINTN Index = 0; Index < Count; Index++) {
    const OpenRecord &Open = Entry->Opens[Index];
    // The entries are copies, so later opens and closes do not show in a buffer already handed
    // out.
    Entries[Index] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                UINTN *ProtocolBufferCount) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Memory = nullptr;
  // Not a 0-byte request, since a handle in the database has at least one interface.
  EFI_STATUS Status =
      Memory_.AllocatePool(EfiBootServicesData, Record->Interfaces.size() * sizeof(EFI_GUID *), &Memory);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  auto *Guids = static_cast<EFI_GUID **>(Memory);
  for (size_t Index = 0; Index < Record->Interfaces.size(); Index++) {
    // Points at the GUID inside the record itself, valid only until that interface is uninstalled.
    // The caller frees the array, not the GUIDs.
    Guids[Index] = &Record->Interfaces[Index]->Protocol;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Record->Interfaces.size();
  return EFI_SUCCESS;
}

} // namespace sim
