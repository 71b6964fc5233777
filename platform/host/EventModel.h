// Events, task priority levels and timers of the simulated boot services. The rules are the
// firmware's: a signalled notification runs at its own TPL as soon as the current TPL is below it,
// pending notifications run highest TPL first (in signal order within a level) when the TPL drops,
// and a notification that is already pending is not queued twice. Timers run on a virtual clock
// that only moves when a test advances it, or when the code under test stalls or waits.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

struct EventRecord;

class EventModel {
public:
  explicit EventModel(Timeline &Log);
  ~EventModel();
  EventModel(const EventModel &) = delete;
  EventModel &operator=(const EventModel &) = delete;

  // The firmware interface.
  EFI_TPL RaiseTPL(EFI_TPL NewTpl);
  VOID RestoreTPL(EFI_TPL OldTpl);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                         const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  EFI_STATUS Stall(UINTN Microseconds);
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData);

  // What the platform does around the drivers.
  // Signals every member of a group once, as the boot manager does for ReadyToBoot and the DXE
  // dispatcher for End-of-DXE.
  void SignalGroup(const EFI_GUID &Group);
  // Moves the virtual clock forward (100 ns units), firing timers as they fall due.
  void AdvanceClock(UINT64 Ticks);
  UINT64 Now() const { return Clock_; }
  EFI_TPL CurrentTpl() const { return Tpl_; }
  bool IsEvent(EFI_EVENT Event) const;
  size_t OpenEvents() const { return Events_.size(); }
  // Called when WaitForEvent has nothing signalled and no timer pending: a test's chance to play
  // the user (a key press) or a device. Returning false means nothing will ever happen, which the
  // simulator reports as a fault instead of hanging.
  void SetIdleHandler(std::function<bool()> Handler) { Idle_ = std::move(Handler); }
  // Called when an armed watchdog expires, with the code it was armed with.
  void SetWatchdogExpiry(std::function<void(UINT64 Code)> Expiry) { WatchdogExpiry_ = std::move(Expiry); }
  std::optional<UINT64> WatchdogDeadline() const { return WatchdogDeadline_; }
  // Told of every event being closed, so protocol notifications on it can be dropped as well.
  std::function<void(EFI_EVENT)> OnClose;

  // Misuse real firmware would assert on or corrupt itself over: a TPL raised downward, a TPL
  // restored upward, a wait at a raised TPL that could never return.
  const std::vector<std::string> &Faults() const { return Faults_; }

private:
  EventRecord *Find(EFI_EVENT Event) const;
  void Signal(EventRecord &Event);
  void Queue(EventRecord &Event);
  void DispatchAbove(EFI_TPL Level);
  bool FireTimersDueBy(UINT64 Time);
  std::optional<UINT64> NextTimerDue() const;
  void Fault(std::string What);

  Timeline &Log_;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  UINT64 Clock_ = 0;
  UINT64 NextSerial_ = 1;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> Events_;
  std::map<EFI_TPL, std::deque<EventRecord *>> Pending_;
  std::optional<UINT64> WatchdogDeadline_;
  UINT64 WatchdogCode_ = 0;
  std::function<bool()> Idle_;
  std::function<void(UINT64)> WatchdogExpiry_;
  std::vector<std::string> Faults_;
};

} // namespace sim
