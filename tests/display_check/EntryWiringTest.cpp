// The driver's start-up as the platform sees it: what it registers and publishes at entry, in
// which order, how it wraps the boot-flow step, and the status-code convention of its handlers.
#include <gtest/gtest.h>

#include "DisplayDriverTest.h"
#include "display_check/DisplayCheckInternal.h"
#include "platform/lib/Globals.h"

namespace {

// What the entry point asks the firmware for, in order: protocol notifications by GUID, group
// events by group, installations by protocol.
struct Request {
  // One of "notify", "group" or "install", set by the recorder that saw the call. The GUID beside
  // it is a copy, so an entry does not depend on the caller's memory.
  std::string Kind;
  EFI_GUID Guid;
};
// File-level because the boot services are plain function pointers with no room for a fixture
// pointer. RecordRequests() empties it, so a test that reads it has to call that first.
std::vector<Request> gRequests;
// The services that the recorders replaced and still forward to. They are null until
// RecordRequests() fills them, so it has to save them before it hooks a recorder in.
EFI_REGISTER_PROTOCOL_NOTIFY gRegisterProtocolNotify = nullptr;
EFI_CREATE_EVENT_EX gCreateEventEx = nullptr;
EFI_INSTALL_PROTOCOL_INTERFACE gInstallProtocolInterface = nullptr;

EFI_STATUS EFIAPI RecordingRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  // Logged before forwarding, so the list shows what was asked for and in which order, even when
  // the call is then refused.
  gRequests.push_back({"notify", *Protocol});
  return gRegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI RecordingCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                         const EFI_GUID *Group, EFI_EVENT *Event) {
  // A null group means an ordinary event. It has no GUID to log, so it is forwarded without
  // leaving an entry.
  if (Group != nullptr) {
    gRequests.push_back({"group", *Group});
  }
  return gCreateEventEx(Type, Tpl, Notify, Context, Group, Event);
}
EFI_STATUS EFIAPI RecordingInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE Type, VOID *Interface) {
  // Logging first also keeps the order right when the installation sets off notifications:
  // whatever their handlers request is listed after it.
  gRequests.push_back({"install", *Protocol});
  return gInstallProtocolInterface(Handle, Protocol, Type, Interface);
}

// The platform has no pool for an interface of the message service's size.
EFI_ALLOCATE_POOL gAllocatePool = nullptr;
EFI_STATUS EFIAPI RefusingInterfaceAllocation(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // The size is the only thing that identifies the allocation, so any other request for exactly
  // this many bytes is refused too. All other sizes go to the saved service, which must be set
  // before this hook is in place.
  return Size == sizeof(VIDEO_MESSAGE_TEXT_PROTOCOL) ? EFI_OUT_OF_RESOURCES : gAllocatePool(Type, Size, Buffer);
}

class EntryWiringTest : public DisplayDriverTest {
protected:
  // Call it once per test, before the code under observation. A second call would save the
  // recorders as the originals, and each would then forward to itself without end.
  void RecordRequests() {
    gRequests.clear();
    gRegisterProtocolNotify = gBS->RegisterProtocolNotify;
    gCreateEventEx = gBS->CreateEventEx;
    gInstallProtocolInterface = gBS->InstallProtocolInterface;
    Sim.BootServices()->RegisterProtocolNotify = RecordingRegisterProtocolNotify;
    Sim.BootServices()->CreateEventEx = RecordingCreateEventEx;
    Sim.BootServices()->InstallProtocolInterface = RecordingInstallProtocolInterface;
  }
  // Turns the log into "kind guid" strings, the same form that Notify() and the expected list use,
  // so that a failed comparison prints something readable.
  std::vector<std::string> RequestsOf(const std::vector<Request> &Requests) {
    std::vector<std::string> Names;
    for (const Request &Seen : Requests) {
      Names.push_back(Seen.Kind + " " + sim::GuidText(Seen.Guid));
    }
    return Names;
  }
};

std::string Notify(const EFI_GUID &Guid) { return "notify " + sim::GuidText(Guid); }

TEST_F(EntryWiringTest, RegistersStringsPublishesTheTextServiceAndArmsEveryHandlerInOrder) {
  // The group entry in the expected list depends on this mode: the End-of-DXE load of the graphics
  // driver is armed only for a UEFI boot.
  PutBootMode(PLATFORM_BOOT_MODE_UEFI);
  RecordRequests();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);

  // Ten requests: eight notifications, one group event and one installation.
  // DRIVER_CHECK_TRIGGER_GUID is there twice on purpose, as two separate registrations with the
  // text service's installation between them.
  std::vector<std::string> Expected = {
      Notify(SETUP_CALLBACK_READY_GUID),         Notify(BOOT_FLOW_PROTOCOL_GUID),
      Notify(ACPI_REGION_PUBLISH_PROTOCOL_GUID), "group " + sim::GuidText(EFI_END_OF_DXE_EVENT_GROUP_GUID),
      Notify(VBIOS_STRING_TRIGGER_GUID),         Notify(GFX_TABLE_READY_GUID),
      Notify(DRIVER_CHECK_TRIGGER_GUID),         "install " + sim::GuidText(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID),
      Notify(DRIVER_CHECK_TRIGGER_GUID),         Notify(LEGACY_HOOK_TRIGGER_GUID),
  };
  // The package list is added first, through the HII database rather than the boot services.
  EXPECT_EQ(RequestsOf(gRequests), Expected) << "no Intel graphics at 00:02.0, so the GOP policy arms nothing";
  // An assertion rather than an expectation, because front() on an empty list is undefined.
  ASSERT_EQ(Sim.Hii.Handles().size(), 1u);
  EXPECT_EQ(DisplayStringPackage, Sim.Hii.Handles().front());

  auto Services = Sim.Boot().Protocols.HandlesWith(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID);
  ASSERT_EQ(Services.size(), 1u);
  auto *Service = static_cast<VIDEO_MESSAGE_TEXT_PROTOCOL *>(
      Sim.Boot().Protocols.Interface(Services[0], VIDEO_MESSAGE_TEXT_PROTOCOL_GUID));
  ASSERT_NE(Service, nullptr);
  EXPECT_EQ(Service->GetMessageText, &GetMessageText);
  EXPECT_TRUE(Sim.Memory.Owns(Service)) << "the interface is boot-services pool";
}

struct BootModeCase {
  const char *Name;
  // When false, no HOB is published, and BootMode and HobSize have no effect.
  bool HobPresent;
  UINT8 BootMode;
  bool GopDriverArmed;
  size_t HobSize = 32; // a HOB too short to hold the boot mode counts as none
};

class EntryBootModeTest : public EntryWiringTest, public ::testing::WithParamInterface<BootModeCase> {};

// The graphics driver is loaded at End-of-DXE only in a UEFI boot; its handler announces itself
// with progress 0xF0F08309 when it runs.
TEST_P(EntryBootModeTest, TheGopDriverLoadIsArmedOnlyForAUefiBoot) {
  const BootModeCase &Case = GetParam();
  InstallStatusCodes();
  if (Case.HobPresent) {
    // Every byte holds the mode, so the case does not depend on the field's offset. For
    // HobTooShort that makes 24 bytes of 1: reading any of them would look like a UEFI boot, so
    // only a check of the length gives the expected false.
    std::vector<UINT8> Data(Case.HobSize, Case.BootMode);
    Sim.Hobs.AddGuidHob(PLATFORM_BOOT_CONFIG_HOB_GUID, Data);
    // Published before the start, because the entry point decides then whether to arm the load.
    ASSERT_EQ(Sim.Hobs.Publish(gBS), EFI_SUCCESS);
  }
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(Reported(0xF0F08309), Case.GopDriverArmed);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EntryBootModeTest,
    ::testing::Values(
        BootModeCase{.Name = "NoHob", .HobPresent = false, .BootMode = 0, .GopDriverArmed = false},
        BootModeCase{.Name = "Legacy", .HobPresent = true, .BootMode = 0, .GopDriverArmed = false},
        BootModeCase{.Name = "Uefi", .HobPresent = true, .BootMode = 1, .GopDriverArmed = true},
        BootModeCase{.Name = "ModeTwo", .HobPresent = true, .BootMode = 2, .GopDriverArmed = false},
        BootModeCase{.Name = "HobTooShort", .HobPresent = true, .BootMode = 1, .GopDriverArmed = false, .HobSize = 24}),
    CaseName);

TEST_F(EntryWiringTest, WithoutMemoryForTheTextServiceEveryOtherRegistrationIsStillMade) {
  RecordRequests();
  // Saved before the hook goes in, since the hook passes all other sizes on through this pointer.
  gAllocatePool = gBS->AllocatePool;
  Sim.BootServices()->AllocatePool = RefusingInterfaceAllocation;
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  Sim.BootServices()->AllocatePool = gAllocatePool;
  EXPECT_TRUE(Sim.Boot().Protocols.HandlesWith(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID).empty());
  size_t Notifications = 0;
  for (const Request &Seen : gRequests) {
    Notifications += Seen.Kind == "notify" ? 1 : 0;
  }
  // The same eight as in the ordered list. Two of them follow the installation there, so a start
  // that gave up at the refused allocation would reach only six.
  EXPECT_EQ(Notifications, 8u);
  EXPECT_FALSE(Sim.Log.OfKind("Trace").empty()) << "the missing service leaves a trace line";
}

TEST_F(EntryWiringTest, RunningTheEntryAgainDoesNotAddThePackageListTwice) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(Sim.Hii.Handles().size(), 1u);
  ASSERT_EQ(DisplayCheckEntryPoint(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(Sim.Hii.Handles().size(), 1u);
}

// The platform installs its boot-flow service before the driver starts: there is no initial
// signal, so the step is never wrapped and no inventory is taken.
TEST_F(EntryWiringTest, ABootFlowServiceInstalledBeforeTheDriverIsNeverWrapped) {
  InstallStatusCodes();
  // With PCI present an inventory could be taken, so the missing table at the end is down to the
  // unwrapped step and not to a lack of devices.
  ASSERT_EQ(Pci.Install(gBS), EFI_SUCCESS);
  InstallBootFlow();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(BootFlow.Protocol.DisplayStep, BootFlowStandIn::DisplayStep);
  EXPECT_EQ(CallDisplayStep(), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Boot().Protocols.HandlesWith(GFX_DEVICE_TABLE_PROTOCOL_GUID).empty());
}

TEST_F(EntryWiringTest, TheWrappedStepTakesTheInventoryFirstAndPassesThePlatformsResultThrough) {
  InstallStatusCodes();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(Pci.Install(gBS), EFI_SUCCESS);
  // The driver is already watching for the protocol, so this installation triggers the
  // notification that wraps the step.
  InstallBootFlow();
  // An error makes the pass-through visible: a wrapper that returned its own success would fail
  // the next check.
  BootFlowStandIn::Answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(CallDisplayStep(), EFI_DEVICE_ERROR);
  EXPECT_EQ(BootFlowStandIn::Calls, 1);
  EXPECT_EQ(BootFlowStandIn::TableRunsSeenAtCall, 1u) << "the inventory ran to completion before the platform's step";

  // Each call takes the inventory again, on a new handle of the same table.
  EXPECT_EQ(CallDisplayStep(), EFI_DEVICE_ERROR);
  EXPECT_EQ(BootFlowStandIn::TableRunsSeenAtCall, 2u);
  auto Handles = Sim.Boot().Protocols.HandlesWith(GFX_DEVICE_TABLE_PROTOCOL_GUID);
  ASSERT_EQ(Handles.size(), 2u);
  // Two handles but one address, so a pointer kept from the first run shows the contents of the
  // second.
  EXPECT_EQ(Sim.Boot().Protocols.Interface(Handles[0], GFX_DEVICE_TABLE_PROTOCOL_GUID),
            Sim.Boot().Protocols.Interface(Handles[1], GFX_DEVICE_TABLE_PROTOCOL_GUID));
}

// Another installation that LocateProtocol resolves to the wrapped instance leaves it wrapped once.
TEST_F(EntryWiringTest, ASecondBootFlowInstallationLeavesTheStepWrappedOnce) {
  InstallStatusCodes();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(Pci.Install(gBS), EFI_SUCCESS);
  InstallBootFlow();
  BOOT_FLOW_PROTOCOL Second{};
  Second.DisplayStep = BootFlowStandIn::DisplayStep;
  EFI_HANDLE Handle = nullptr;
  // This fires the driver's notification a second time, after the first instance has already been
  // wrapped.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &BOOT_FLOW_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Second),
            EFI_SUCCESS);
  EXPECT_EQ(Second.DisplayStep, BootFlowStandIn::DisplayStep) << "the first instance is the one located";
  // The saved pointer must still be the platform's function. Had the handler wrapped again, it
  // would have saved the wrapper itself, and the next call would recurse without end.
  EXPECT_EQ(SavedBootFlowStep, BootFlowStandIn::DisplayStep);
  EXPECT_EQ(CallDisplayStep(), EFI_SUCCESS);
  EXPECT_EQ(BootFlowStandIn::Calls, 1);
  // This code and 0xF0F09305 mark the start and end of an inventory run, so one of each means that
  // one call of the step took one inventory.
  EXPECT_EQ(CountOf(0xF0F08305), 1u);
  EXPECT_EQ(CountOf(0xF0F09305), 1u);
}

// A member the platform left empty is not wrapped: the wrapper would have nothing to call.
TEST_F(EntryWiringTest, AnEmptyBootFlowMemberIsLeftAlone) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Value-initialised, so DisplayStep is null when the notification looks at it.
  BOOT_FLOW_PROTOCOL Empty{};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &BOOT_FLOW_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Empty),
            EFI_SUCCESS);
  EXPECT_EQ(Empty.DisplayStep, nullptr);
  EXPECT_EQ(SavedBootFlowStep, nullptr);
}

TEST_F(EntryWiringTest, StatusCodesNameTheDriverAndWaitForTheServiceToAppear) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(ReportDisplayStatus(EFI_PROGRESS_CODE, 0xF0F08300), EFI_UNSUPPORTED) << "no status-code service yet";
  // The earlier refusal must not be remembered: the driver has to look for the service again on a
  // later report.
  InstallStatusCodes();
  EXPECT_EQ(ReportDisplayStatus(EFI_DEBUG_CODE, 0xF0F08300), EFI_UNSUPPORTED) << "only progress and error codes";
  // The severity sits above the code type: 0x40000000 | 0x00000002 gives 0x40000002. The driver
  // has to recognise the error type despite the severity and pass the whole value on, as the Type
  // check below shows.
  EXPECT_EQ(ReportDisplayStatus(EFI_ERROR_CODE | EFI_ERROR_MINOR, 0xF0B4B403), EFI_SUCCESS);
  ASSERT_EQ(Sim.StatusCodes.Reports().size(), 1u);
  const sim::StatusCodeRecord &Report = Sim.StatusCodes.Reports()[0];
  EXPECT_EQ(Report.Type, 0x40000002u);
  EXPECT_EQ(Report.Value, 0xF0B4B403u);
  EXPECT_EQ(Report.Instance, 0u);
  EXPECT_TRUE(CompareGuid(&Report.CallerId, &DISPLAY_CHECK_FILE_GUID));
  EXPECT_TRUE(Report.Data.empty());
}

int gListenerRuns = 0;
VOID EFIAPI CountRun(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  // The counter arrives through Context, so a count also proves that WatchProtocol hands the
  // caller's context on. A null context would be dereferenced here.
  ++*static_cast<int *>(Context);
}
EFI_STATUS EFIAPI RefusingCreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *) {
  return EFI_OUT_OF_RESOURCES;
}

// Every listener on a named event runs, and the event leaves no handle behind.
TEST_F(EntryWiringTest, ANamedEventRunsEveryListenerAndLeavesNoHandle) {
  gListenerRuns = 0;
  // The registration key is optional: null is accepted from a caller that does not need it.
  ASSERT_EQ(WatchProtocol(&CON_OUT_SET_GUID, CountRun, &gListenerRuns, nullptr), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(WatchProtocol(&CON_OUT_SET_GUID, CountRun, &gListenerRuns, &Registration), EFI_SUCCESS);
  EXPECT_NE(Registration, nullptr) << "the caller's registration key is filled in";
  // Taken after both watches are in place, so that the comparison covers the signal alone.
  size_t HandlesBefore = Sim.Boot().Protocols.HandleCount();
  SignalNamedEvent(&CON_OUT_SET_GUID);
  // Read straight after the signal, so both listeners must have run before SignalNamedEvent
  // returned.
  EXPECT_EQ(gListenerRuns, 2);
  EXPECT_EQ(Sim.Boot().Protocols.HandleCount(), HandlesBefore);
}

TEST_F(EntryWiringTest, AWatchWithoutAnEventRegistersNothing) {
  // The driver is not started in this test, so the list can hold only what WatchProtocol itself
  // asks for.
  RecordRequests();
  Sim.BootServices()->CreateEvent = RefusingCreateEvent;
  // The refusal reaches the caller unchanged, and the empty list shows that no notification was
  // requested without an event to signal.
  EXPECT_EQ(WatchProtocol(&CON_OUT_SET_GUID, CountRun, &gListenerRuns, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(gRequests.empty());
}

} // namespace
