// The handle and protocol database of the simulated boot services: installation, reinstallation
// and removal of interfaces, OpenProtocol with its attribute rules and the open-information list,
// the handle searches, and protocol notifications that fire only for instances installed after
// the registration, each handed out once by LocateProtocol(Registration).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SystemTable.h"
#include "EventModel.h"
#include "MemoryTracker.h"
#include "Timeline.h"

namespace sim {

struct HandleRecord;
struct InterfaceRecord;
struct NotifyRegistration;

class ProtocolDatabase {
public:
  ProtocolDatabase(Timeline &Log, MemoryTracker &Memory, EventModel &Events);
  ~ProtocolDatabase();
  ProtocolDatabase(const ProtocolDatabase &) = delete;
  ProtocolDatabase &operator=(const ProtocolDatabase &) = delete;

  // The firmware interface.
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                      VOID *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                        VOID *NewInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  // Every pair is installed, or none: a failure takes back the pairs installed before it.
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                          UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                          EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);

  // The N-th protocol lookup from now (1: the next) that passes the parameter checks answers as if
  // the protocol were not there: LocateProtocol, LocateHandle, LocateHandleBuffer and
  // LocateDevicePath with EFI_NOT_FOUND, HandleProtocol and OpenProtocol with EFI_UNSUPPORTED; 0
  // clears. A missed notification hands its instance out to the next LocateProtocol instead.
  void FailLookupAt(unsigned long Nth);
  unsigned long LookupCount() const { return LookupCount_; } // checked lookups so far

  // Inspection for tests and the other models; never counted as lookups nor failed.
  bool IsHandle(EFI_HANDLE Handle) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const; // in installation order
  VOID *Interface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;  // null when absent
  // LocateDevicePath for the firmware's own loader, which is no caller a test fails lookups of.
  EFI_STATUS FindDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) const;
  size_t HandleCount() const { return Handles_.size(); }
  // Protocol notifications on a closed event end with it.
  void DropRegistrationsOf(EFI_EVENT Event);

private:
  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  InterfaceRecord *FindInterface(HandleRecord &Handle, const EFI_GUID &Protocol) const;
  void Notify(InterfaceRecord &Entry);
  void RemoveHandleIfEmpty(HandleRecord *Handle);
  std::vector<HandleRecord *> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                     EFI_STATUS &Status);
  bool DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL *Path) const;
  bool LookupFails(); // counts one checked lookup; true for the one to fail

  Timeline &Log_;
  MemoryTracker &Memory_;
  EventModel &Events_;
  std::vector<std::unique_ptr<HandleRecord>> Handles_; // in creation order
  std::vector<std::unique_ptr<NotifyRegistration>> Registrations_;
  UINT64 NextSerial_ = 1;
  unsigned long LookupCount_ = 0;
  unsigned long FailLookupAt_ = 0;
};

} // namespace sim
