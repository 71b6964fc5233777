/*
 * Runs events, priority levels and timers on a virtual clock. Signalling marks an event and, if
 * its type has a signal notification, queues it under its priority level; DispatchAbove then runs
 * what lies above the current level, at once or when RestoreTPL lowers it. Stall and WaitForEvent
 * move time through AdvanceClock, whose due timers take the same signal and dispatch path. A
 * record's address serves as the event handle, and Find looks it up in the map before use, so an
 * unknown handle is refused, not dereferenced.
 */
#include "EventModel.h"

#include <algorithm>

#include "../lib/Guid.h"
#include "Faults.h"

namespace sim {

namespace {

// OVMF's timer interrupt period; a relative or periodic timer of 0 fires on the next tick.
constexpr UINT64 TIMER_TICK = 100000; // 10 ms in 100 ns units
constexpr UINT64 TICKS_PER_SECOND = 10000000;
constexpr UINT32 EVT_NOTIFY_MASK = EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT;

// The kinds of event UEFI defines; a timer or runtime event is one of them with those bits added.
bool IsKnownType(UINT32 Type) {
  // The two add-on bits are stripped before the match, so the virtual-address-change case has to
  // strip EVT_RUNTIME from its constant too.
  switch (Type & ~(EVT_TIMER | EVT_RUNTIME)) {
  case 0:
  case EVT_NOTIFY_SIGNAL:
  case EVT_NOTIFY_WAIT:
  case EVT_SIGNAL_EXIT_BOOT_SERVICES:
  case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE & ~EVT_RUNTIME:
    return true;
  default:
    return false;
  }
}

} // namespace

// State of one event. Signalled is what CheckEvent reports and clears; Queued means Pending_ holds
// a pointer to the record. They are separate because a wait-type event is queued without being
// signalled.
struct EventRecord {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID *Context;
  std::optional<EFI_GUID> Group;
  UINT64 Serial; // creation order: group members and timers due together fire in it
  bool Signalled = false;
  bool Queued = false;
  // Absolute time on the virtual clock; none while no timer is set.
  std::optional<UINT64> Due;
  // Zero for a timer that fires once.
  UINT64 Period = 0;
};

EventModel::EventModel(Timeline &Log) : Log_(Log) {}
EventModel::~EventModel() = default;

void EventModel::Fault(std::string What) {
  // Logged first, because the next line moves the text away.
  Log_.Record("Fault", What);
  Faults_.push_back(std::move(What));
}

EventRecord *EventModel::Find(EFI_EVENT Event) const {
  auto It = Events_.find(Event);
  return It == Events_.end() ? nullptr : It->second.get();
}

bool EventModel::IsEvent(EFI_EVENT Event) const { return Find(Event) != nullptr; }

EFI_TPL EventModel::RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl_;
  // Raising to the current level is allowed. A refused call leaves the level unchanged.
  if (NewTpl < Tpl_ || NewTpl > TPL_HIGH_LEVEL) {
    Fault("RaiseTPL to " + HexText(NewTpl) + " from " + HexText(Tpl_));
    return Old;
  }
  Tpl_ = NewTpl;
  return Old;
}

VOID EventModel::RestoreTPL(EFI_TPL OldTpl) {
  if (OldTpl > Tpl_) {
    Fault("RestoreTPL to " + HexText(OldTpl) + " from " + HexText(Tpl_));
    return;
  }
  DispatchAbove(OldTpl);
}

// Runs every pending notification above Level, highest TPL first, each at its own TPL, and leaves
// the TPL at Level. A notification may signal others; they join the queue and run in turn.
void EventModel::DispatchAbove(EFI_TPL Level) {
  for (;;) {
    // Pending_ is sorted by level, so searching from the back finds the highest. The search starts
    // afresh for each notification, since a callback may queue something more urgent or close a
    // queued event.
    auto Highest = std::find_if(Pending_.rbegin(), Pending_.rend(),
                                [&](const auto &Entry) { return Entry.first > Level && !Entry.second.empty(); });
    if (Highest == Pending_.rend()) {
      break;
    }
    EventRecord *Event = Highest->second.front();
    Highest->second.pop_front();
    // Unqueued before the call, so the callback can signal the same event again or close it. The
    // record is not touched once Notify returns.
    Event->Queued = false;
    if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Event->Signalled = false; // a signal-type event is consumed by its notification
    }
    // A SignalEvent made inside the callback dispatches only what lies above this level; the rest
    // waits for this loop.
    Tpl_ = Highest->first;
    Event->Notify(static_cast<EFI_EVENT>(Event), Event->Context);
  }
  // Also reached with nothing pending, which is how RestoreTPL lowers the level.
  Tpl_ = Level;
}

void EventModel::Queue(EventRecord &Event) {
  if (!Event.Queued) {
    Event.Queued = true;
    Pending_[Event.NotifyTpl].push_back(&Event);
  }
}

void EventModel::Signal(EventRecord &Event) {
  // A repeated signal has no effect until the first one is consumed, by the notification or by
  // CheckEvent.
  if (Event.Signalled) {
    return;
  }
  Event.Signalled = true;
  if ((Event.Type & EVT_NOTIFY_SIGNAL) != 0) {
    Queue(Event);
  }
}

EFI_STATUS EventModel::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                   const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  if (Event == nullptr || !IsKnownType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<EFI_GUID> Group;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    Group = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    Group = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
  }
  if (EventGroup != nullptr) {
    if (Group) {
      return EFI_INVALID_PARAMETER; // a group event names its group once
    }
    Group = *EventGroup;
  }
  // The level must lie strictly between the two bounds. Dispatch takes only levels above the
  // current one, so a notification at TPL_APPLICATION would never run.
  if ((Type & EVT_NOTIFY_MASK) != 0 &&
      (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<EventRecord>();
  Record->Type = Type;
  Record->NotifyTpl = NotifyTpl;
  Record->Notify = Notify;
  Record->Context = const_cast<VOID *>(Context);
  Record->Group = Group;
  Record->Serial = NextSerial_++;
  *Event = static_cast<EFI_EVENT>(Record.get());
  // The map owns the record through a pointer, so the address used as handle stays fixed while
  // other events come and go.
  Events_.emplace(*Event, std::move(Record));
  return EFI_SUCCESS;
}

EFI_STATUS EventModel::SignalEvent(EFI_EVENT Event) {
  EventRecord *Record = Find(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling one member signals the whole group.
  if (Record->Group) {
    SignalGroup(*Record->Group);
    return EFI_SUCCESS;
  }
  Signal(*Record);
  // Passing the current level runs what may preempt the caller and ends at that same level.
  DispatchAbove(Tpl_);
  return EFI_SUCCESS;
}

void EventModel::SignalGroup(const EFI_GUID &Group) {
  Log_.Record("SignalGroup", GuidText(Group));
  std::vector<EventRecord *> Members;
  for (auto &[Handle, Record] : Events_) {
    if (Record->Group && CompareGuid(&*Record->Group, &Group)) {
      Members.push_back(Record.get());
    }
  }
  // The map is ordered by address, so creation order has to come from Serial.
  std::sort(Members.begin(), Members.end(), [](auto *A, auto *B) { return A->Serial < B->Serial; });
  // Signal only marks and queues, and callbacks start after the loop. A callback that closes
  // another member therefore cannot leave a dangling pointer in Members.
  for (EventRecord *Member : Members) {
    Signal(*Member);
  }
  DispatchAbove(Tpl_);
}

EFI_STATUS EventModel::CloseEvent(EFI_EVENT Event) {
  EventRecord *Record = Find(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Pending_ holds raw pointers, so a queued entry has to go before the record is freed.
  if (Record->Queued) {
    auto &Queue = Pending_[Record->NotifyTpl];
    Queue.erase(std::remove(Queue.begin(), Queue.end(), Record), Queue.end());
  }
  // Runs before the erase, while IsEvent still knows the handle.
  if (OnClose) {
    OnClose(Event);
  }
  Events_.erase(Event);
  return EFI_SUCCESS;
}

EFI_STATUS EventModel::CheckEvent(EFI_EVENT Event) {
  EventRecord *Record = Find(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Signalled && (Record->Type & EVT_NOTIFY_WAIT) != 0) {
    // A wait-type event's notification is how it finds out whether it has become signalled.
    Queue(*Record);
    DispatchAbove(Tpl_);
  }
  if (!Record->Signalled) {
    return EFI_NOT_READY;
  }
  // A successful check consumes the signal, so the next check starts over.
  Record->Signalled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventModel::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index) {
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Tpl_ != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    for (UINTN Position = 0; Position < NumberOfEvents; Position++) {
      EFI_STATUS Status = CheckEvent(Events[Position]);
      // An invalid event ends the wait too, with Index naming its position.
      if (Status != EFI_NOT_READY) {
        *Index = Position;
        return Status;
      }
    }
    std::optional<UINT64> Due = NextTimerDue();
    // Jumps straight to the next due time. The timer that fires may not be among the awaited
    // events, so the loop checks them all again. The idle handler is asked only when no timer is
    // set.
    if (Due) {
      AdvanceClock(*Due - Clock_);
    } else if (!Idle_ || !Idle_()) {
      throw FirmwareHang{"WaitForEvent on events nothing will ever signal"};
    }
  }
}

EFI_STATUS EventModel::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EventRecord *Record = Find(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Delay = TriggerTime == 0 ? TIMER_TICK : TriggerTime;
  // Clearing first makes each call replace the earlier setting, and TimerCancel needs nothing
  // more.
  Record->Due.reset();
  Record->Period = 0;
  if (Type == TimerPeriodic) {
    Record->Period = Delay;
  }
  if (Type != TimerCancel) {
    Record->Due = Clock_ + Delay;
  }
  return EFI_SUCCESS;
}

std::optional<UINT64> EventModel::NextTimerDue() const {
  std::optional<UINT64> Next;
  for (auto &[Handle, Record] : Events_) {
    if (Record->Due && (!Next || *Record->Due < *Next)) {
      Next = Record->Due;
    }
  }
  return Next;
}

// Fires, in time order, the timers and the watchdog that fall due by Time.
bool EventModel::FireTimersDueBy(UINT64 Time) {
  std::optional<UINT64> Due = NextTimerDue();
  // One call handles one moment: the watchdog, which wins a tie, or all timers sharing the
  // earliest due time. Returning true makes AdvanceClock call again.
  bool WatchdogFirst = WatchdogDeadline_ && *WatchdogDeadline_ <= Time && (!Due || *WatchdogDeadline_ <= *Due);
  if (WatchdogFirst) {
    Clock_ = *WatchdogDeadline_;
    // Disarmed before the handler runs, so a handler that arms the watchdog again keeps its new
    // deadline.
    WatchdogDeadline_.reset();
    Log_.Record("Watchdog", "expired, code " + HexText(WatchdogCode_));
    if (WatchdogExpiry_) {
      WatchdogExpiry_(WatchdogCode_);
    }
    return true;
  }
  if (!Due || *Due > Time) {
    return false;
  }
  Clock_ = *Due;
  std::vector<EventRecord *> Firing;
  for (auto &[Handle, Record] : Events_) {
    if (Record->Due && *Record->Due == *Due) {
      Firing.push_back(Record.get());
    }
  }
  std::sort(Firing.begin(), Firing.end(), [](auto *A, auto *B) { return A->Serial < B->Serial; });
  for (EventRecord *Timer : Firing) {
    if (Timer->Period != 0) {
      // Set at time 0 with period 300000, a timer comes due at 300000, 600000 and 900000 within
      // one advance of 1000000.
      Timer->Due = *Timer->Due + Timer->Period;
    } else {
      Timer->Due.reset();
    }
    Signal(*Timer);
  }
  DispatchAbove(Tpl_);
  return true;
}

void EventModel::AdvanceClock(UINT64 Ticks) {
  UINT64 Target = Clock_ + Ticks;
  while (FireTimersDueBy(Target)) {
  }
  // Firing leaves the clock at the last due moment; this covers the remainder.
  Clock_ = Target;
}

EFI_STATUS EventModel::Stall(UINTN Microseconds) {
  // A microsecond is ten 100 ns units, so a stall of 50 moves the clock by 500.
  AdvanceClock(static_cast<UINT64>(Microseconds) * 10);
  return EFI_SUCCESS;
}

EFI_STATUS EventModel::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                        const CHAR16 *WatchdogData) {
  if (DataSize != 0 && WatchdogData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Timeout == 0) {
    WatchdogDeadline_.reset();
    Log_.Record("Watchdog", "disarmed");
    return EFI_SUCCESS;
  }
  // A timeout of 300 s lies 3000000000 units ahead. Arming only stores the deadline; expiry is
  // noticed when the clock is advanced.
  WatchdogDeadline_ = Clock_ + static_cast<UINT64>(Timeout) * TICKS_PER_SECOND;
  WatchdogCode_ = WatchdogCode;
  Log_.Record("Watchdog", "armed for " + std::to_string(Timeout) + " s, code " + HexText(WatchdogCode));
  return EFI_SUCCESS;
}

} // namespace sim
