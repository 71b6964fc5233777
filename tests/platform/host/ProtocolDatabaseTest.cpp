// The handle and protocol database: installation rules, protocol notifications, the open rules
// and the handle searches, through the boot-services table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/uefi/DevicePath.h"
#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

// The two GUIDs differ only in their last byte, 0xaa against 0xab, so a comparison that stopped
// short of it would mix up the protocols. The tests install addresses of local variables and judge
// a lookup by the pointer that comes back.
constexpr EFI_GUID WidgetGuid = {0x0badcafe, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};
constexpr EFI_GUID GadgetGuid = {0x0badcafe, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xab}};

using ProtocolTest = SimulatorTest;

struct NotifyCount {
  int Runs = 0;
};

// It counts and does not call LocateProtocol, so the instances queued under a registration stay
// there for the test to take out.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) { static_cast<NotifyCount *>(Context)->Runs++; }

TEST_F(ProtocolTest, NotificationsFireOnlyForLaterInstancesAndHandEachOutOnce) {
  int Before = 0, Later1 = 0, Later2 = 0;
  EFI_HANDLE H0 = nullptr, H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&H0, &WidgetGuid, EFI_NATIVE_INTERFACE, &Before), EFI_SUCCESS);

  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  // Registration is the key to the instances that arrive from here on. Passing it to
  // LocateProtocol or LocateHandle limits the search to those not yet handed out.
  ASSERT_EQ(gBS->RegisterProtocolNotify(&WidgetGuid, Event, &Registration), EFI_SUCCESS);
  VOID *Found = nullptr;
  EXPECT_EQ(Count.Runs, 0) << "an instance installed before the registration does not notify";
  EXPECT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Found), EFI_NOT_FOUND);

  ASSERT_EQ(gBS->InstallProtocolInterface(&H1, &WidgetGuid, EFI_NATIVE_INTERFACE, &Later1), EFI_SUCCESS);
  // H2 comes into being with another protocol, which must not signal the event. The widget then
  // joins that existing handle and must signal it, so the count is one for Later1 and one for
  // Later2.
  ASSERT_EQ(gBS->InstallProtocolInterface(&H2, &GadgetGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&H2, &WidgetGuid, EFI_NATIVE_INTERFACE, &Later2), EFI_SUCCESS);
  EXPECT_EQ(Count.Runs, 2);

  // Each successful call hands out the oldest waiting instance and moves past it: Later1, then
  // Later2, then nothing.
  ASSERT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Later1);
  ASSERT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Later2);
  EXPECT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Found), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->LocateProtocol(&WidgetGuid, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Before) << "without a registration, the first instance installed";

  int Replacement = 0;
  // H1 was handed out already, yet replacing its interface queues it again. The old pointer has to
  // be the one installed.
  ASSERT_EQ(gBS->ReinstallProtocolInterface(H1, &WidgetGuid, &Later1, &Replacement), EFI_SUCCESS);
  EXPECT_EQ(Count.Runs, 3) << "a reinstallation notifies like an installation";
  // This search returns just the next waiting handle, so room for one is enough even with three
  // widget handles installed.
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Next = nullptr;
  ASSERT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next), EFI_SUCCESS);
  EXPECT_EQ(Next, H1);

  ASSERT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
  int AfterClose = 0;
  EFI_HANDLE H3 = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&H3, &WidgetGuid, EFI_NATIVE_INTERFACE, &AfterClose), EFI_SUCCESS);
  EXPECT_EQ(Count.Runs, 3) << "closing the event ends its notifications";
}

// The installation queues the instance under the registration, and the removal has to take it out
// of that queue as well. Otherwise the lookup would return an interface that its owner has
// withdrawn.
TEST_F(ProtocolTest, AnUninstalledInstanceIsNeverHandedOutByANotification) {
  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&WidgetGuid, Event, &Registration), EFI_SUCCESS);
  int Widget = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &WidgetGuid, EFI_NATIVE_INTERFACE, &Widget), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &WidgetGuid, &Widget), EFI_SUCCESS);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Found), EFI_NOT_FOUND);
  // A live handle that merely lacks the protocol answers EFI_UNSUPPORTED, so this status shows
  // that the handle itself is no longer known.
  EXPECT_EQ(gBS->HandleProtocol(Handle, &WidgetGuid, &Found), EFI_INVALID_PARAMETER)
      << "a handle with no protocol left is gone";
  ASSERT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
}

TEST_F(ProtocolTest, InstallationRules) {
  int Widget = 0, Other = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &WidgetGuid, EFI_NATIVE_INTERFACE, &Widget), EFI_SUCCESS);
  EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &WidgetGuid, EFI_NATIVE_INTERFACE, &Other), EFI_INVALID_PARAMETER)
      << "one instance of a protocol on a handle";
  // Removal and replacement match the interface pointer as well as the GUID. &Other was never
  // installed, so both calls find nothing, and the last call can still remove &Widget because
  // neither changed the entry.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &WidgetGuid, &Other), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->ReinstallProtocolInterface(Handle, &WidgetGuid, &Other, &Widget), EFI_NOT_FOUND);
  // An address that is no handle of the database. As it isn't null, it doesn't ask for a new
  // handle and has to be refused.
  EFI_HANDLE Bogus = &Other;
  EXPECT_EQ(gBS->InstallProtocolInterface(&Bogus, &GadgetGuid, EFI_NATIVE_INTERFACE, &Other), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &WidgetGuid, &Widget), EFI_SUCCESS);
}

TEST_F(ProtocolTest, InstallMultipleIsAllOrNothing) {
  int Widget = 0, Gadget = 0;
  EFI_HANDLE Handle = nullptr;
  // The handle gets the gadget beforehand, which makes the second pair of the next call a
  // duplicate after the first pair has gone in.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &GadgetGuid, EFI_NATIVE_INTERFACE, &Gadget), EFI_SUCCESS);
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &WidgetGuid, &Widget, &GadgetGuid, &Gadget, nullptr),
            EFI_INVALID_PARAMETER);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &WidgetGuid, &Found), EFI_UNSUPPORTED) << "the first pair was taken back";

  EFI_HANDLE Fresh = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Fresh, &WidgetGuid, &Widget, &GadgetGuid, &Gadget, nullptr),
            EFI_SUCCESS);
  // The second pair names the widget's pointer as the gadget interface, so it matches nothing
  // after the widget has been removed. The widget is then put back, which leaves the handle
  // complete for the correct removal below.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Fresh, &WidgetGuid, &Widget, &GadgetGuid, &Widget, nullptr),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(gBS->HandleProtocol(Fresh, &WidgetGuid, &Found), EFI_SUCCESS) << "a failed removal puts back what went";
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Fresh, &WidgetGuid, &Widget, &GadgetGuid, &Gadget, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &GadgetGuid, &Gadget), EFI_SUCCESS);
}

// A PCI-style path: one hardware node and the end node.
struct PciPath {
  // The end node has to follow without a gap, because a path is walked by adding each node's
  // length to its address. Both nodes consist of byte-sized fields, so there is no padding.
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Device is what tells two of these paths apart. The database is given the address of the caller's
// copy, so that copy has to live as long as it is installed.
PciPath MakePciPath(UINT8 Device) {
  PciPath Path{};
  // A node's length is two bytes, low byte first. Both nodes are shorter than 256 bytes, so the
  // high byte is 0.
  Path.Pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
  Path.Pci.Device = Device;
  Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  return Path;
}

TEST_F(ProtocolTest, ADevicePathNamesOneDevice) {
  // Equal bytes at different addresses: the second installation can be refused only if the
  // database compares the contents of the paths and not their pointers.
  PciPath First = MakePciPath(2), Copy = MakePciPath(2);
  EFI_HANDLE A = nullptr, B = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&A, &EFI_DEVICE_PATH_PROTOCOL_GUID, &First, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&B, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Copy, nullptr),
            EFI_ALREADY_STARTED);
  ASSERT_EQ(gBS->UninstallProtocolInterface(A, &EFI_DEVICE_PATH_PROTOCOL_GUID, &First), EFI_SUCCESS);
}

TEST_F(ProtocolTest, LocateDevicePathFindsTheLongestPrefixAndLeavesTheRest) {
  struct ChildPath {
    PCI_DEVICE_PATH Bridge;
    PCI_DEVICE_PATH Device;
    EFI_DEVICE_PATH_PROTOCOL End;
  };
  PciPath Bridge = MakePciPath(1);
  ChildPath Child{};
  Child.Bridge = Bridge.Pci;
  Child.Device = MakePciPath(5).Pci;
  Child.End = Bridge.End;
  // A separate copy, so a pointer into Wanted shows that the service advances through the caller's
  // path and not through the installed one.
  ChildPath Wanted = Child;

  EFI_HANDLE BridgeHandle = nullptr, ChildHandle = nullptr;
  int Widget = 0;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&BridgeHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Bridge, &WidgetGuid,
                                                   &Widget, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&ChildHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Child, nullptr),
            EFI_SUCCESS);

  EFI_DEVICE_PATH_PROTOCOL *Remaining = &Wanted.Bridge.Header;
  EFI_HANDLE Device = nullptr;
  // The bridge matches one node and the child two, so the child wins. With both nodes used up,
  // Remaining stands on the end node.
  ASSERT_EQ(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, ChildHandle);
  EXPECT_EQ(Remaining, &Wanted.End);

  Remaining = &Wanted.Bridge.Header;
  // The child is a longer match but carries no widget. The bridge uses up the first node and
  // leaves the second, device 5, as the rest.
  ASSERT_EQ(gBS->LocateDevicePath(&WidgetGuid, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, BridgeHandle) << "only handles carrying the protocol count";
  EXPECT_EQ(Remaining, &Wanted.Device.Header);

  PciPath Elsewhere = MakePciPath(9);
  Remaining = &Elsewhere.Pci.Header;
  EXPECT_EQ(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device), EFI_NOT_FOUND);

  // A lookup failed on purpose leaves the caller's path and handle as they were.
  Remaining = &Wanted.Bridge.Header;
  // Device still holds the bridge from the earlier lookup. Once cleared, it shows whether the
  // failed call wrote to it.
  Device = nullptr;
  Sim.Boot().Protocols.FailLookupAt(1);
  EXPECT_EQ(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device), EFI_NOT_FOUND);
  EXPECT_EQ(Remaining, &Wanted.Bridge.Header);
  EXPECT_EQ(Device, nullptr);

  ASSERT_EQ(gBS->UninstallMultipleProtocolInterfaces(BridgeHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Bridge, &WidgetGuid,
                                                     &Widget, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(ChildHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Child), EFI_SUCCESS);
}

TEST_F(ProtocolTest, OpenProtocolEnforcesDriverOwnershipAndListsOpeners) {
  int Widget = 0;
  EFI_HANDLE Controller = nullptr, DriverA = nullptr, DriverB = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &WidgetGuid, EFI_NATIVE_INTERFACE, &Widget), EFI_SUCCESS);
  // The agents have to be real handles, and a handle needs a protocol to exist. A gadget with a
  // null interface is enough.
  ASSERT_EQ(gBS->InstallProtocolInterface(&DriverA, &GadgetGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&DriverB, &GadgetGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);

  VOID *Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Controller, &WidgetGuid, &Interface, DriverA, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &Widget);
  // The same agent and controller are told that they already hold it, while another agent is
  // turned away. Neither refusal adds an entry to the list read below.
  EXPECT_EQ(gBS->OpenProtocol(Controller, &WidgetGuid, &Interface, DriverA, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->OpenProtocol(Controller, &WidgetGuid, &Interface, DriverB, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // A plain get succeeds beside the driver's hold. Repeating it with the same agent and attributes
  // raises the count of one entry instead of adding another.
  ASSERT_EQ(gBS->OpenProtocol(Controller, &WidgetGuid, &Interface, DriverB, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(Controller, &WidgetGuid, &Interface, DriverB, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Controller, &WidgetGuid, &Widget), EFI_ACCESS_DENIED)
      << "a protocol a driver holds cannot go";

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  // The service allocates the array and the caller frees it. Three opens succeeded, but DriverB's
  // two share an entry, so the count is 2.
  ASSERT_EQ(gBS->OpenProtocolInformation(Controller, &WidgetGuid, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Entries[0].AgentHandle, DriverA);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Entries[1].AgentHandle, DriverB);
  EXPECT_EQ(Entries[1].OpenCount, 2u);
  ASSERT_EQ(gBS->FreePool(Entries), EFI_SUCCESS);

  ASSERT_EQ(gBS->CloseProtocol(Controller, &WidgetGuid, DriverA, Controller), EFI_SUCCESS);
  EXPECT_EQ(gBS->CloseProtocol(Controller, &WidgetGuid, DriverA, Controller), EFI_NOT_FOUND);
  // DriverB's two gets were not closed and don't stand in the way: it was the driver's hold that
  // blocked the removal.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Controller, &WidgetGuid, &Widget), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(DriverA, &GadgetGuid, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(DriverB, &GadgetGuid, nullptr), EFI_SUCCESS);
}

TEST_F(ProtocolTest, OpenProtocolParameterRules) {
  int Widget = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &WidgetGuid, EFI_NATIVE_INTERFACE, &Widget), EFI_SUCCESS);
  struct Case {
    const char *What;
    UINT32 Attributes;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    bool NullInterface;
    EFI_STATUS Expected;
  };
  // The handle under test doubles as agent or controller where a row needs a valid one. Two
  // attributes combined equal no single open mode. A test hands out no interface, so it accepts a
  // null result pointer.
  const Case Cases[] = {
      {"by driver without an agent", EFI_OPEN_PROTOCOL_BY_DRIVER, nullptr, Handle, false, EFI_INVALID_PARAMETER},
      {"by driver without a controller", EFI_OPEN_PROTOCOL_BY_DRIVER, Handle, nullptr, false, EFI_INVALID_PARAMETER},
      {"child controller of itself", EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Handle, Handle, false,
       EFI_INVALID_PARAMETER},
      {"two attributes", EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL, nullptr, nullptr, false,
       EFI_INVALID_PARAMETER},
      {"null interface for a get", EFI_OPEN_PROTOCOL_GET_PROTOCOL, nullptr, nullptr, true, EFI_INVALID_PARAMETER},
      {"null interface for a test", EFI_OPEN_PROTOCOL_TEST_PROTOCOL, nullptr, nullptr, true, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->OpenProtocol(Handle, &WidgetGuid, C.NullInterface ? nullptr : &Interface, C.Agent, C.Controller,
                                C.Attributes),
              C.Expected)
        << C.What;
  }
  // Preset to something other than null, so the check below proves that the failing call cleared
  // it.
  VOID *Interface = &Widget;
  EXPECT_EQ(gBS->OpenProtocol(Handle, &GadgetGuid, &Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &WidgetGuid, &Widget), EFI_SUCCESS);
}

TEST_F(ProtocolTest, HandleSearchesReturnInstallationOrderAndSizeTheirBuffers) {
  int Widgets[3] = {};
  EFI_HANDLE Handles[3] = {};
  // Installing in the order 2, 1, 0 makes installation order differ from array order.
  for (int Index = 2; Index >= 0; Index--) {
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handles[Index], &WidgetGuid, EFI_NATIVE_INTERFACE, &Widgets[Index]),
              EFI_SUCCESS);
  }
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &WidgetGuid, nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count),
            (std::vector<EFI_HANDLE>{Handles[2], Handles[1], Handles[0]}));
  ASSERT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);

  // LocateHandle counts in bytes, not handles. Room for one goes in and the size of all three
  // comes back: with 8-byte handles, 8 becomes 24.
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE One[1];
  EXPECT_EQ(gBS->LocateHandle(ByProtocol, &WidgetGuid, nullptr, &Size, One), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3 * sizeof(EFI_HANDLE));
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &GadgetGuid, nullptr, &Count, &Buffer), EFI_NOT_FOUND);

  // Three handles match, so the failure comes from allocating the result buffer and must be told
  // apart from finding nothing.
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &WidgetGuid, nullptr, &Count, &Buffer), EFI_OUT_OF_RESOURCES);
  for (int Index = 0; Index < 3; Index++) {
    ASSERT_EQ(gBS->UninstallProtocolInterface(Handles[Index], &WidgetGuid, &Widgets[Index]), EFI_SUCCESS);
  }
}

// A sweep fails one lookup after another by its number, whichever service makes it: the failing
// one answers as if the protocol were absent and changes nothing, every other one is answered.
TEST_F(ProtocolTest, TheNthLookupFailsAsIfTheProtocolWereAbsent) {
  int Widget = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &WidgetGuid, EFI_NATIVE_INTERFACE, &Widget), EFI_SUCCESS);
  struct Lookup {
    const char *Name;
    std::function<EFI_STATUS()> Call;
    EFI_STATUS Failed;
  };
  VOID *Interface = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EFI_HANDLE Found[1] = {};
  const Lookup Lookups[] = {
      {"LocateProtocol", [&] { return gBS->LocateProtocol(&WidgetGuid, nullptr, &Interface); }, EFI_NOT_FOUND},
      {"HandleProtocol", [&] { return gBS->HandleProtocol(Handle, &WidgetGuid, &Interface); }, EFI_UNSUPPORTED},
      {"OpenProtocol",
       [&] {
         return gBS->OpenProtocol(Handle, &WidgetGuid, &Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
       },
       EFI_UNSUPPORTED},
      {"LocateHandle",
       [&] {
         UINTN Size = sizeof(Found);
         return gBS->LocateHandle(ByProtocol, &WidgetGuid, nullptr, &Size, Found);
       },
       EFI_NOT_FOUND},
      {"LocateHandleBuffer",
       [&] {
         const EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &WidgetGuid, nullptr, &Count, &Buffer);
         // A successful call allocates a buffer on each pass of the sweep, which would be left
         // behind without this.
         if (Status == EFI_SUCCESS) {
           EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
         }
         return Status;
       },
       EFI_NOT_FOUND},
  };
  // Five passes of five calls. With Failing at 2, the third lookup fails: LocateProtocol and
  // HandleProtocol succeed, OpenProtocol returns EFI_UNSUPPORTED, and the two handle searches
  // succeed again.
  for (size_t Failing = 0; Failing < std::size(Lookups); Failing++) {
    SCOPED_TRACE(Lookups[Failing].Name);
    const unsigned long Before = Sim.Boot().Protocols.LookupCount();
    Sim.Boot().Protocols.FailLookupAt(Failing + 1);
    for (size_t Index = 0; Index < std::size(Lookups); Index++) {
      // A non-null value that is not the widget's address, so a result left untouched is told from
      // one set to null.
      Interface = &Interface;
      EXPECT_EQ(Lookups[Index].Call(), Index == Failing ? Lookups[Index].Failed : EFI_SUCCESS) << Lookups[Index].Name;
      // The first three calls hand out an interface, while the two handle searches don't touch
      // Interface.
      if (Index == Failing && Index < 3) {
        EXPECT_EQ(Interface, nullptr) << "a failed lookup hands out no interface";
      }
    }
    EXPECT_EQ(Sim.Boot().Protocols.LookupCount() - Before, std::size(Lookups));
  }
  EXPECT_EQ(gBS->HandleProtocol(nullptr, &WidgetGuid, &Interface), EFI_INVALID_PARAMETER);
  // The armed failure outlives the refused call and hits the next valid one, which therefore
  // answers EFI_UNSUPPORTED although the widget is installed.
  Sim.Boot().Protocols.FailLookupAt(1);
  EXPECT_EQ(gBS->HandleProtocol(nullptr, &WidgetGuid, &Interface), EFI_INVALID_PARAMETER)
      << "a call refused for its parameters is no lookup";
  EXPECT_EQ(gBS->HandleProtocol(Handle, &WidgetGuid, &Interface), EFI_UNSUPPORTED);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &WidgetGuid, &Widget), EFI_SUCCESS);
}

// A notification's instance survives a failed LocateProtocol: the next one hands it out.
TEST_F(ProtocolTest, AFailedLookupOfANotificationKeepsItsInstance) {
  EFI_EVENT Event = nullptr;
  NotifyCount Count;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&WidgetGuid, Event, &Registration), EFI_SUCCESS);
  int Widget = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &WidgetGuid, EFI_NATIVE_INTERFACE, &Widget), EFI_SUCCESS);
  // If this failed call used up the instance, the second one would find nothing, since no further
  // widget is installed.
  Sim.Boot().Protocols.FailLookupAt(1);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->LocateProtocol(&WidgetGuid, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Widget);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &WidgetGuid, &Widget), EFI_SUCCESS);
  ASSERT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
}

} // namespace
