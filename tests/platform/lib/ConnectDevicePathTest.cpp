/*
 * Runs ConnectDevicePath against simulated handles whose connection may create one child each.
 * Children maps a handle to the path its connection will add; the connector set up by the fixture
 * uses up that entry and logs its work in Connected and Made. A test adds a starting handle, fills
 * Children, connects a path and then reads the logs. The second fixture also publishes a DXE
 * services table whose Dispatch can fill Children in the middle of a walk, as a driver arriving
 * late would.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/pi/DxeServices.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/Globals.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace {

using bootpath::PathBytes;

// Each of these three paths extends the one before it, so a handle at Root lies on the way to
// Port, and one at Port on the way to Volume.
PathBytes Root() { return PathBytes().Acpi().Pci(0x14, 0); }
PathBytes Port() { return Root().Usb(3); }
PathBytes Volume() { return Port().GptPartition(1, 0x5A); }

// Drivers that each create one child when the handle they bind to is connected, as a bus driver
// and a partition driver would.
class ConnectDevicePathTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    Sim.Boot().SetConnector([this](EFI_HANDLE Handle, BOOLEAN) {
      // The handle is logged before the lookup, so a connection that creates nothing still shows
      // up in Connected.
      Connected.push_back(Handle);
      auto Child = Children.find(Handle);
      if (Child == Children.end()) {
        return EFI_NOT_FOUND;
      }
      // The path is copied out because erase destroys the map entry. With the entry gone,
      // connecting the same handle again returns EFI_NOT_FOUND.
      PathBytes Path = Child->second;
      Children.erase(Child);
      Made.push_back(Handles.Add(Path));
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS Connect(const PathBytes &Path) {
    // The vector owns the bytes the cast pointer refers to, so it has to live until
    // ConnectDevicePath returns.
    const std::vector<UINT8> Bytes = Path.Bytes();
    return ConnectDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()));
  }

  bootpath::HandleSet Handles{Sim.BootServices()};
  std::map<EFI_HANDLE, PathBytes> Children;
  std::vector<EFI_HANDLE> Connected;
  std::vector<EFI_HANDLE> Made;
};

TEST_F(ConnectDevicePathTest, ConnectsEachHandleAlongThePathUntilItsEnd) {
  EFI_HANDLE RootHandle = Handles.Add(Root());
  Children[RootHandle] = Port();

  EFI_STATUS Status = Connect(Port());
  ASSERT_EQ(Status, EFI_SUCCESS);
  ASSERT_EQ(Made.size(), 1u);
  // The port handle completes the path as soon as it appears, so it is not connected itself.
  EXPECT_EQ(Connected, (std::vector<EFI_HANDLE>{RootHandle}));
}

TEST_F(ConnectDevicePathTest, AFileAtTheEndIsReachedAsFarAsHandlesGo) {
  EFI_HANDLE RootHandle = Handles.Add(Root());
  Children[RootHandle] = Port();
  const PathBytes File = Volume().File(u"\\EFI\\BOOT\\BOOTX64.EFI");

  // Connecting the root makes the port. Connecting the port makes nothing, which leaves the
  // partition and file nodes unreached and gives EFI_NOT_FOUND.
  EXPECT_EQ(Connect(File), EFI_NOT_FOUND);
  ASSERT_EQ(Made.size(), 1u);
  // The port handle came, its driver made nothing further, so the walk stopped there.
  ASSERT_EQ(Connected.size(), 2u);
  EXPECT_EQ(Connected[1], Made[0]);
}

TEST_F(ConnectDevicePathTest, PathWithNoHandleAtItsStartIsNotFound) {
  // A handle does exist, but its path starts with a PCI node where the wanted path starts with an
  // ACPI node, so it is no prefix and nothing gets connected.
  Handles.Add(PathBytes().Pci(0x1F, 2));
  EXPECT_EQ(Connect(Port()), EFI_NOT_FOUND);
  EXPECT_TRUE(Connected.empty());
}

// The DXE dispatcher may bring the driver that binds the stuck handle.
struct DispatcherStandIn {
  // Dispatch is a plain function pointer without a context argument, so its state is static. It
  // outlives each test, which is why the fixture resets it.
  static inline int Calls = 0;
  static inline std::function<void()> OnDispatch;
  static EFI_STATUS EFIAPI Dispatch() {
    Calls++;
    if (OnDispatch) {
      OnDispatch();
      // The callback is dropped only after it has returned. Later calls then report EFI_NOT_FOUND,
      // as a dispatcher with nothing left to start would.
      OnDispatch = nullptr;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
};

class ConnectWithDispatcherTest : public ConnectDevicePathTest {
protected:
  void SetUp() override {
    ConnectDevicePathTest::SetUp();
    DispatcherStandIn::Calls = 0;
    Table.Dispatch = DispatcherStandIn::Dispatch;
    ASSERT_EQ(gBS->InstallConfigurationTable(&DXE_SERVICES_TABLE_GUID, &Table), EFI_SUCCESS);
  }
  void TearDown() override {
    // The callback captures a test's locals by reference. If a test never ran it, it must not
    // survive into the next one.
    DispatcherStandIn::OnDispatch = nullptr;
    ConnectDevicePathTest::TearDown();
  }
  DXE_SERVICES Table{};
};

TEST_F(ConnectWithDispatcherTest, StuckHandleRunsTheDispatcherOnceAndRetries) {
  EFI_HANDLE RootHandle = Handles.Add(Root());
  // The root has no child at first, so it gets stuck; the dispatcher adds the entry and the retry
  // makes the port. The port then gets stuck at the partition node, yet the dispatcher is not
  // called a second time.
  DispatcherStandIn::OnDispatch = [&] { Children[RootHandle] = Port(); };

  EXPECT_EQ(Connect(Port().GptPartition(1, 1)), EFI_NOT_FOUND);
  EXPECT_EQ(DispatcherStandIn::Calls, 1);
  EXPECT_EQ(Made.size(), 1u); // the port the newly dispatched driver made
}

TEST_F(ConnectWithDispatcherTest, DispatcherIsNotRunAboveApplicationLevel) {
  EFI_HANDLE RootHandle = Handles.Add(Root());
  DispatcherStandIn::OnDispatch = [&] { Children[RootHandle] = Port(); };

  // The callback would let this path connect, as in the test above. Raising the level is what
  // keeps the dispatcher from being called.
  const EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Connect(Port()), EFI_NOT_FOUND);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(DispatcherStandIn::Calls, 0);
  EXPECT_TRUE(Made.empty());
}

} // namespace
