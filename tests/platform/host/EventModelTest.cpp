// Events, TPLs and timers of the simulated boot services, driven through the EFI_BOOT_SERVICES
// table as driver code drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

// What a notification saw when it ran: its name and the TPL it ran at.
struct Ran {
  std::string Name;
  EFI_TPL Tpl;
  bool operator==(const Ran &Other) const { return Name == Other.Name && Tpl == Other.Tpl; }
};

// Record is a plain function without access to the fixture, so its results go into this global.
// SetUp empties it, and tests compare its order as well as its content.
std::vector<Ran> gRan;

struct Named {
  const char *Name;
};

// Raising the TPL returns the level in force before, which is how a notification learns the level
// it runs at. The level is restored at once, so the probe leaves the dispatch order alone. Context
// is cast without a check, so an event that uses this function must carry a Named that is still
// alive when it runs.
VOID EFIAPI Record(EFI_EVENT, VOID *Context) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  gRan.push_back({static_cast<Named *>(Context)->Name, Tpl});
}

class EventTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    gRan.clear();
  }
  void TearDown() override {
    for (EFI_EVENT Event : Created) {
      // A test may have closed an event itself, and closing it a second time would fail the
      // expectation below.
      if (Sim.Boot().Events.IsEvent(Event)) {
        EXPECT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
      }
    }
    SimulatorTest::TearDown();
  }
  // Creates an event that reports to gRan and remembers it for TearDown. The check is an EXPECT
  // because a gtest ASSERT can't be used in a function that returns a value.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, Named *Context, const EFI_GUID *Group = nullptr) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(gBS->CreateEventEx(Type, Tpl, Record, Context, Group, &Event), EFI_SUCCESS);
    Created.push_back(Event);
    return Event;
  }
  std::vector<EFI_EVENT> Created;
};

TEST_F(EventTest, PendingNotificationsRunHighestTplFirstInSignalOrderWhenTheTplDrops) {
  Named A{"callback-a"}, B{"notify-b"}, C{"callback-c"}, D{"notify-d"};
  EFI_EVENT First = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT Second = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &B);
  EFI_EVENT Third = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &C);
  EFI_EVENT Fourth = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &D);

  // With the level at its highest, all four signals stay pending, and the order can be seen when
  // they are released together.
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  for (EFI_EVENT Event : {First, Second, Third, Fourth}) {
    ASSERT_EQ(gBS->SignalEvent(Event), EFI_SUCCESS);
  }
  EXPECT_TRUE(gRan.empty()) << "nothing may run at TPL_HIGH_LEVEL";
  gBS->RestoreTPL(Old);

  // The signal order was a, b, c, d. TPL_NOTIFY (16) is served before TPL_CALLBACK (8), and signal
  // order holds within a level, which gives b, d, a, c.
  std::vector<Ran> Expected = {
      {"notify-b", TPL_NOTIFY}, {"notify-d", TPL_NOTIFY}, {"callback-a", TPL_CALLBACK}, {"callback-c", TPL_CALLBACK}};
  EXPECT_EQ(gRan, Expected);
  EXPECT_EQ(Sim.Boot().Events.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventTest, ANotificationWaitsWhileTheTplIsAtOrAboveItsOwn) {
  struct Case {
    EFI_TPL Current;
    EFI_TPL Notify;
    bool RunsAtOnce;
  };
  // A notification runs at once only if its level is strictly above the current one. Equal levels
  // wait, as the two rows with matching values show.
  const Case Cases[] = {
      {TPL_APPLICATION, TPL_CALLBACK, true}, {TPL_APPLICATION, TPL_NOTIFY, true}, {TPL_CALLBACK, TPL_CALLBACK, false},
      {TPL_CALLBACK, TPL_NOTIFY, true},      {TPL_NOTIFY, TPL_CALLBACK, false},   {TPL_NOTIFY, TPL_NOTIFY, false},
  };
  Named N{"n"};
  for (const Case &C : Cases) {
    SCOPED_TRACE("current " + std::to_string(C.Current) + ", notify " + std::to_string(C.Notify));
    gRan.clear();
    EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, C.Notify, &N);
    // For the TPL_APPLICATION rows this leaves the level as it was, so all rows can share the same
    // steps.
    EFI_TPL Old = gBS->RaiseTPL(C.Current);
    ASSERT_EQ(gBS->SignalEvent(Event), EFI_SUCCESS);
    EXPECT_EQ(gRan.size(), C.RunsAtOnce ? 1u : 0u);
    gBS->RestoreTPL(Old);
    ASSERT_EQ(gRan.size(), 1u) << "the notification runs once the TPL drops below its own";
    // The level seen is the event's own, even when the notification was released by a drop to
    // TPL_APPLICATION.
    EXPECT_EQ(gRan[0].Tpl, C.Notify);
  }
}

TEST_F(EventTest, AnEventSignalledTwiceBeforeItsNotificationRunsItOnce) {
  Named N{"n"};
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &N);
  // TPL_NOTIFY is above the event's TPL_CALLBACK, so the second signal arrives while the first is
  // still pending and adds nothing to it.
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(gBS->SignalEvent(Event), EFI_SUCCESS);
  ASSERT_EQ(gBS->SignalEvent(Event), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(gRan.size(), 1u);
  ASSERT_EQ(gBS->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(gRan.size(), 2u) << "after it ran, a new signal runs it again";
}

TEST_F(EventTest, SignallingAGroupRunsEveryMemberOnceAndNoOtherGroup) {
  Named A{"a"}, B{"b"}, C{"c"}, Other{"other"};
  EFI_EVENT First = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A, &EFI_EVENT_GROUP_READY_TO_BOOT);
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &B, &EFI_EVENT_GROUP_READY_TO_BOOT);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &C, &EFI_EVENT_GROUP_READY_TO_BOOT);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Other, &EFI_END_OF_DXE_EVENT_GROUP_GUID);

  ASSERT_EQ(gBS->SignalEvent(First), EFI_SUCCESS); // signalling one member signals the group
  // The test signals a, yet b runs first. The whole group must therefore be queued before the
  // first notification is dispatched, and then the higher level wins. The members a and c follow
  // in creation order.
  std::vector<Ran> Expected = {{"b", TPL_NOTIFY}, {"a", TPL_CALLBACK}, {"c", TPL_CALLBACK}};
  EXPECT_EQ(gRan, Expected);

  gRan.clear();
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  Expected = {{"other", TPL_CALLBACK}};
  EXPECT_EQ(gRan, Expected);
  EXPECT_GE(Sim.Log.Find("SignalGroup", sim::GuidText(EFI_END_OF_DXE_EVENT_GROUP_GUID)), 0);
}

TEST_F(EventTest, InstallingAConfigurationTableSignalsTheGroupOfItsGuid) {
  static constexpr EFI_GUID TableGuid = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  Named N{"table"};
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &N, &TableGuid);
  // The configuration table keeps this pointer itself, as the check on VendorTable shows, so the
  // data must live as long as the entry does.
  static UINT32 Table = 7;
  ASSERT_EQ(gBS->InstallConfigurationTable(&TableGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(gRan.size(), 1u);
  ASSERT_EQ(gST->NumberOfTableEntries, 1u);
  EXPECT_EQ(gST->ConfigurationTable[0].VendorTable, &Table);
  // A null table removes the entry for the GUID. A second removal finds no entry and reports
  // EFI_NOT_FOUND.
  ASSERT_EQ(gBS->InstallConfigurationTable(&TableGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gST->NumberOfTableEntries, 0u);
  EXPECT_EQ(gBS->InstallConfigurationTable(&TableGuid, nullptr), EFI_NOT_FOUND);
}

TEST_F(EventTest, CreateEventRefusesWhatFirmwareRefuses) {
  struct Case {
    const char *What;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    const EFI_GUID *Group;
  };
  // Each row breaks one rule. A notify level must lie strictly between TPL_APPLICATION and
  // TPL_HIGH_LEVEL, and the exit-boot-services type already implies a group, so it can't be
  // combined with another one.
  const Case Cases[] = {
      {"both notify kinds", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr},
      {"notify type without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr},
      {"notify at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr},
      {"unknown type bit", 0x00000001, TPL_CALLBACK, true, nullptr},
      {"exit-boot-services type in a named group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true,
       &EFI_EVENT_GROUP_READY_TO_BOOT},
  };
  Named N{"n"};
  for (const Case &C : Cases) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(gBS->CreateEventEx(C.Type, C.Tpl, C.WithNotify ? Record : nullptr, &N, C.Group, &Event),
              EFI_INVALID_PARAMETER)
        << C.What;
  }
  EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &N, nullptr), EFI_INVALID_PARAMETER);
  // A refused call must not leave a half-made event behind, so the count is checked after all the
  // refusals.
  EXPECT_EQ(Sim.Boot().Events.OpenEvents(), 1u) << "only the console's WaitForKey";
}

TEST_F(EventTest, TpLMisuseIsReportedAsAFault) {
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(gBS->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY) << "raising below the current TPL changes nothing";
  // Restoring may only lower the level. This call asks for a higher one, so the level stays at
  // TPL_NOTIFY.
  gBS->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Sim.Boot().Events.CurrentTpl(), TPL_NOTIFY);
  gBS->RestoreTPL(Old);
  // Neither service returns a status, so misuse shows up as recorded faults: one for the raise and
  // one for the restore. The final, proper restore adds none.
  EXPECT_EQ(Sim.TakeFaults().size(), 2u);
}

// Closes the event while its own notification is running, so the dispatcher must cope with the
// event being gone when this returns. Context points to a run counter owned by the test.
VOID EFIAPI CloseSelf(EFI_EVENT Event, VOID *Context) {
  *static_cast<int *>(Context) += 1;
  (void)gBS->CloseEvent(Event);
}

TEST_F(EventTest, ANotificationMayCloseItsOwnEventAndAClosedEventNeverRuns) {
  int Runs = 0;
  EFI_EVENT SelfClosing = nullptr;
  // This event is created without Make, which always installs Record as the notification.
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelf, &Runs, &SelfClosing), EFI_SUCCESS);
  ASSERT_EQ(gBS->SignalEvent(SelfClosing), EFI_SUCCESS);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(gBS->SignalEvent(SelfClosing), EFI_INVALID_PARAMETER);

  Named N{"pending"};
  EFI_EVENT Pending = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &N);
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(gBS->SignalEvent(Pending), EFI_SUCCESS);
  // Closing a signalled event also drops its pending notification, so the restore below has
  // nothing to run.
  ASSERT_EQ(gBS->CloseEvent(Pending), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_TRUE(gRan.empty());
}

TEST_F(EventTest, TimersFireOnTheVirtualClock) {
  Named Once{"once"}, Every{"every"};
  EFI_EVENT Relative = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Once);
  EFI_EVENT Periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Every);
  ASSERT_EQ(gBS->SetTimer(Relative, TimerRelative, 5000000), EFI_SUCCESS); // 0.5 s
  ASSERT_EQ(gBS->SetTimer(Periodic, TimerPeriodic, 2000000), EFI_SUCCESS); // every 0.2 s

  // This stops one 100 ns tick short of the relative timer. The periodic timer has fired at
  // 2000000 and 4000000 by then.
  Sim.Boot().Events.AdvanceClock(4999999);
  std::vector<Ran> Expected = {{"every", TPL_CALLBACK}, {"every", TPL_CALLBACK}};
  EXPECT_EQ(gRan, Expected);
  // The clock goes from 4999999 to 5000009, which passes 5000000 but stays short of the next
  // periodic expiry at 6000000.
  ASSERT_EQ(gBS->Stall(1), EFI_SUCCESS); // 10 ticks: the relative timer falls due on the way
  Expected.push_back({"once", TPL_CALLBACK});
  EXPECT_EQ(gRan, Expected);

  ASSERT_EQ(gBS->SetTimer(Periodic, TimerCancel, 0), EFI_SUCCESS);
  // Ten more seconds would hold 50 periodic expiries, from 6000000 to 104000000, had the timer not
  // been cancelled.
  Sim.Boot().Events.AdvanceClock(100000000);
  EXPECT_EQ(gRan, Expected) << "a fired relative timer and a cancelled one stay quiet";
  // The event lacks EVT_TIMER, so it can't be given a timer.
  EXPECT_EQ(gBS->SetTimer(Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Once), TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, WaitForEventMovesTheClockToTheTimerAndRefusesRaisedTpl) {
  EFI_EVENT Timer = nullptr;
  // Without a notify type the event needs no function or valid notify level. Waiting on it and
  // checking it is allowed for the same reason.
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  Created.push_back(Timer);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 30000000), EFI_SUCCESS);
  // The odd starting value shows that the wait really writes the index.
  UINTN Index = 99;
  EXPECT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  // The test never advances the clock itself. The wait jumps straight to the expiry, 3 s in ticks
  // of 100 ns.
  EXPECT_EQ(Sim.Boot().Events.Now(), 30000000u);
  EXPECT_EQ(gBS->CheckEvent(Timer), EFI_NOT_READY) << "the wait consumed the signal";

  // Waiting is permitted only at TPL_APPLICATION, so one level higher is enough for a refusal.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_UNSUPPORTED);
  gBS->RestoreTPL(Old);

  // A wait that could never end throws, so the test finishes instead of looping forever.
  EXPECT_THROW((void)gBS->WaitForEvent(1, &Timer, &Index), sim::FirmwareHang)
      << "nothing will ever signal a stopped timer";
}

TEST_F(EventTest, KeysReachWaitForKeyAndReadKeyStroke) {
  EFI_INPUT_KEY Key{};
  // The queue starts empty, so the key read later can only come from the idle handler.
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
  int Presses = 0;
  // The wait has no key to return at first, so the handler supplies one from inside it. The
  // handler returns true on its first call only.
  Sim.Boot().Events.SetIdleHandler([&] {
    Sim.PressKey(EFI_INPUT_KEY{0, u'y'});
    return ++Presses == 1;
  });
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
}

TEST_F(EventTest, AnExpiredWatchdogResetsThePlatform) {
  ASSERT_EQ(gBS->SetWatchdogTimer(300, 0x10000, 0, nullptr), EFI_SUCCESS);
  // The watchdog takes seconds and the clock takes ticks of 100 ns, so 10000000 ticks are one
  // second. After 299 of 300 seconds no reset may have happened.
  Sim.Boot().Events.AdvanceClock(299ULL * 10000000);
  EXPECT_TRUE(Sim.Variables.Resets().empty());
  // The last second passes inside RunUntilReset, which hands the reset back as an optional value
  // for the test to inspect.
  auto Reset = Sim.RunUntilReset([&] { Sim.Boot().Events.AdvanceClock(10000000); });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetCold);

  ASSERT_EQ(gBS->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  // A timeout of zero disarms the 5-second watchdog set just before. The minute that follows
  // leaves the reset count at the one from above.
  ASSERT_EQ(gBS->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  Sim.Boot().Events.AdvanceClock(60ULL * 10000000);
  EXPECT_EQ(Sim.Variables.Resets().size(), 1u) << "a disarmed watchdog never fires";
}

} // namespace
