/*
 * Checks how a USB short-form boot path, which names a device by class or by identity and serial
 * number instead of by location, is expanded into full paths, and which controllers are connected
 * for it. The tests register fake devices or PCI functions under device paths through Handles.
 * Offered turns a short form into bytes, has ExpandUsbShortFormPath expand it and returns the
 * results as byte vectors, so expectations can be written with the same PathBytes builder. The
 * fakes are locals whose protocols are registered by address, so they must stay alive while the
 * calls under test run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/uefi/PciIo.h"
#include "platform/uefi/UsbIo.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"
#include "support/AllocationFailures.h"
#include "support/BootFakes.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace {

using bootfakes::FakePciFunction;
using bootfakes::FakeUsbDevice;
using bootpath::BytesOf;
using bootpath::PathBytes;

constexpr UINT16 Vendor = 0x0781;
constexpr UINT16 Product = 0x5581;
constexpr UINT8 MassStorage = 0x08, Scsi = 0x06, BulkOnly = 0x50;

// The path has two nodes, so a short-form node appended to it has NodeIndex 2.
PathBytes Controller(UINT8 Device) { return PathBytes().Pci(0x14, 0).Pci(Device, 0); }
PathBytes Rest() { return PathBytes().File(u"\\EFI\\BOOT\\BOOTX64.EFI"); }

class UsbShortFormTest : public SimulatorTest {
protected:
  EFI_HANDLE AddDevice(const PathBytes &Path, FakeUsbDevice &Device) {
    return Handles.Add(Path, {{&EFI_USB_IO_PROTOCOL_GUID, &Device.Protocol}});
  }

  // The full paths offered for ShortForm, whose short-form node is its NodeIndex-th node.
  std::vector<std::vector<UINT8>> Offered(const PathBytes &ShortForm, size_t NodeIndex = 0) {
    // Path and Node point into this vector, so it has to stay alive until the expansion has
    // returned.
    const std::vector<UINT8> Bytes = ShortForm.Bytes();
    const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
    const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
    for (size_t Index = 0; Index < NodeIndex; Index++) {
      // Node moves within the same bytes that Path starts, because the expansion takes the whole
      // path together with the position of its short-form node.
      Node = NextDevicePathNode(Node);
    }
    DevicePathArray Paths;
    std::vector<std::vector<UINT8>> Result;
    // Any error gives an empty result, so callers of this helper cannot tell "not found" from
    // another failure. A test that cares about the status calls the expansion directly.
    if (!EFI_ERROR(ExpandUsbShortFormPath(Path, Node, &Paths))) {
      for (UINTN Index = 0; Index < Paths.size(); Index++) {
        // The bytes are copied out because Paths is local and its entries do not outlast this
        // function.
        Result.push_back(BytesOf(Paths[Index]));
      }
    }
    return Result;
  }

  // Base classes are constructed before members, so Sim is ready when this initializer asks for
  // its boot services.
  bootpath::HandleSet Handles{Sim.BootServices()};
};

TEST_F(UsbShortFormTest, ClassNodeOffersEveryMatchingDeviceWithTheRestAppended) {
  // Stick has device class 0 and declares mass storage on its interface, while OtherStick declares
  // it on the device itself. Both forms have to match, and the keyboard has to be left out.
  FakeUsbDevice Stick(Vendor, Product, 0, 0, 0);
  Stick.WithInterface(0, MassStorage, Scsi, BulkOnly);
  FakeUsbDevice Keyboard(0x046D, 0xC31C, 0, 0, 0);
  Keyboard.WithInterface(0, 0x03, 0x01, 0x01);
  FakeUsbDevice OtherStick(0x0951, 0x1666, MassStorage, Scsi, BulkOnly);
  AddDevice(Controller(1).Usb(1), Stick);
  AddDevice(Controller(1).Usb(2), Keyboard);
  AddDevice(Controller(2).Usb(4), OtherStick);

  // 0xFFFF for vendor or product and 0xFF for class, subclass or protocol match any value, so only
  // the class is compared here.
  const PathBytes AnyMassStorage = PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, 0xFF, 0xFF).Append(Rest());
  // The comparison is ordered: the device under controller 1 has to come first. In each result the
  // device's full path replaces the class node, and the file node follows it.
  EXPECT_EQ(Offered(AnyMassStorage), (std::vector<std::vector<UINT8>>{Controller(1).Usb(1).Append(Rest()).Bytes(),
                                                                      Controller(2).Usb(4).Append(Rest()).Bytes()}));
}

TEST_F(UsbShortFormTest, ClassNodeFieldsEachNarrowTheMatch) {
  FakeUsbDevice Stick(Vendor, Product, 0, 0, 0);
  Stick.WithInterface(0, MassStorage, Scsi, BulkOnly);
  AddDevice(Controller(1).Usb(1), Stick);
  const std::vector<UINT8> Match = Controller(1).Usb(1).Bytes();

  // Each "other" row gives one field a wrong value and leaves the others matching or wild, so a
  // failure points to the field that was ignored. The cut-short node carries four bytes, enough
  // for vendor and product but not for the class fields, and must not match even though those
  // bytes are wildcards.
  struct Case {
    const char *What;
    PathBytes Node;
    bool Matches;
  } Cases[] = {
      {"exact", PathBytes().UsbClass(Vendor, Product, MassStorage, Scsi, BulkOnly), true},
      {"all wildcards", PathBytes().UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF), true},
      {"other vendor", PathBytes().UsbClass(Vendor + 1, 0xFFFF, 0xFF, 0xFF, 0xFF), false},
      {"other product", PathBytes().UsbClass(0xFFFF, Product + 1, 0xFF, 0xFF, 0xFF), false},
      {"other class", PathBytes().UsbClass(0xFFFF, 0xFFFF, 0x03, 0xFF, 0xFF), false},
      {"other subclass", PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, 0x05, 0xFF), false},
      {"other protocol", PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, Scsi, 0x62), false},
      {"class node cut short", PathBytes().Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF, 0xFF, 0xFF}),
       false},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Offered(Each.Node),
              Each.Matches ? std::vector<std::vector<UINT8>>{Match} : std::vector<std::vector<UINT8>>{})
        << Each.What;
  }
}

TEST_F(UsbShortFormTest, DeviceLevelClassIsUsedWhenTheDeviceDeclaresOne) {
  // A device that declares its class itself is judged by it, not by its interface's.
  FakeUsbDevice Hub(Vendor, Product, 0x09, 0, 0);
  Hub.WithInterface(0, MassStorage, Scsi, BulkOnly);
  AddDevice(Controller(1).Usb(1), Hub);

  // The interface alone would match this query. The device's own nonzero class takes precedence,
  // so it is found under 0x09 and not under mass storage.
  EXPECT_TRUE(Offered(PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, 0xFF, 0xFF)).empty());
  EXPECT_EQ(Offered(PathBytes().UsbClass(0xFFFF, 0xFFFF, 0x09, 0xFF, 0xFF)).size(), 1u);
}

TEST_F(UsbShortFormTest, WwidNodeMatchesIdentityInterfaceAndSerialTail) {
  // The serial has 74 characters, 10 of 'X' and then 64 of '7', so substr(10) below yields exactly
  // the last 64, the part that a node is compared with.
  const std::u16string LongSerial = std::u16string(10, u'X') + std::u16string(64, u'7');
  FakeUsbDevice Stick(Vendor, Product, 0, 0, 0);
  // The interface number is 1 here, matching the second argument of Usb in its path, so a node
  // asking for interface 0 must not find this device.
  Stick.WithInterface(1, MassStorage, Scsi, BulkOnly).WithSerial(u"4C530001230");
  FakeUsbDevice LongOne(Vendor, Product, 0, 0, 0);
  LongOne.WithInterface(0, MassStorage, Scsi, BulkOnly).WithSerial(LongSerial);
  FakeUsbDevice NoSerial(0x0951, 0x1666, 0, 0, 0);
  NoSerial.WithInterface(0, MassStorage, Scsi, BulkOnly);
  AddDevice(Controller(1).Usb(1, 1), Stick);
  AddDevice(Controller(1).Usb(2), LongOne);
  AddDevice(Controller(2).Usb(1), NoSerial);

  // An empty Expected means that no device may be offered. A NUL at the end of the node's serial
  // is ignored, but a shorter prefix does not match, and neither does the long serial in full. An
  // empty serial finds the device that has none. Vendor 0xFFFF is compared literally, unlike in a
  // class node.
  struct Case {
    const char *What;
    PathBytes Node;
    std::vector<std::vector<UINT8>> Expected;
  } Cases[] = {
      {"serial", PathBytes().UsbWwid(1, Vendor, Product, u"4C530001230"), {Controller(1).Usb(1, 1).Bytes()}},
      {"serial with its NUL",
       PathBytes().UsbWwid(1, Vendor, Product, std::u16string(u"4C530001230") + u'\0'),
       {Controller(1).Usb(1, 1).Bytes()}},
      {"other interface", PathBytes().UsbWwid(0, Vendor, Product, u"4C530001230"), {}},
      {"serial prefix only", PathBytes().UsbWwid(1, Vendor, Product, u"4C53000123"), {}},
      {"other product", PathBytes().UsbWwid(1, Vendor, Product + 1, u"4C530001230"), {}},
      {"last 64 characters of a long serial",
       PathBytes().UsbWwid(0, Vendor, Product, LongSerial.substr(10)),
       {Controller(1).Usb(2).Bytes()}},
      {"long serial in full", PathBytes().UsbWwid(0, Vendor, Product, LongSerial), {}},
      {"device without serial", PathBytes().UsbWwid(0, 0x0951, 0x1666, u""), {Controller(2).Usb(1).Bytes()}},
      {"vendor is no wildcard", PathBytes().UsbWwid(1, 0xFFFF, Product, u"4C530001230"), {}},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Offered(Each.Node), Each.Expected) << Each.What;
  }
}

TEST_F(UsbShortFormTest, NodesBeforeTheShortFormLimitTheDevicesToThoseUnderThem) {
  // The two devices are identical, so only their place in the device tree can decide which one is
  // offered.
  FakeUsbDevice First(Vendor, Product, MassStorage, Scsi, BulkOnly);
  FakeUsbDevice Second(Vendor, Product, MassStorage, Scsi, BulkOnly);
  AddDevice(Controller(1).Usb(1), First);
  AddDevice(Controller(2).Usb(1), Second);

  const PathBytes UnderSecond = Controller(2).UsbClass(0xFFFF, 0xFFFF, MassStorage, 0xFF, 0xFF).Append(Rest());
  // Index 2 skips the two controller nodes. They appear once in the result, because the device's
  // full path already contains them.
  EXPECT_EQ(Offered(UnderSecond, 2), (std::vector<std::vector<UINT8>>{Controller(2).Usb(1).Append(Rest()).Bytes()}));
}

TEST_F(UsbShortFormTest, NoMatchingDeviceIsNotFound) {
  FakeUsbDevice Keyboard(0x046D, 0xC31C, 0x03, 0x01, 0x01);
  AddDevice(Controller(1).Usb(2), Keyboard);
  const std::vector<UINT8> Bytes = PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, 0xFF, 0xFF).Bytes();
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  DevicePathArray Paths;
  // The call is made directly to see the status that Offered hides. Path is passed twice because
  // the short-form node is the first node.
  EXPECT_EQ(ExpandUsbShortFormPath(Path, Path, &Paths), EFI_NOT_FOUND);
  EXPECT_EQ(Paths.size(), 0u);
}

TEST_F(UsbShortFormTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  FakeUsbDevice Stick(Vendor, Product, 0, 0, 0);
  // Both sticks share vendor, product, interface and serial, so an undisturbed expansion offers
  // two paths.
  Stick.WithInterface(0, MassStorage, Scsi, BulkOnly).WithSerial(u"ABC");
  FakeUsbDevice Other(Vendor, Product, 0, 0, 0);
  Other.WithInterface(0, MassStorage, Scsi, BulkOnly).WithSerial(u"ABC");
  AddDevice(Controller(1).Usb(1), Stick);
  AddDevice(Controller(2).Usb(1), Other);
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    const auto Result = Offered(PathBytes().UsbWwid(0, Vendor, Product, u"ABC").Append(Rest()));
    // A device whose serial could not be fetched is not offered; whatever is offered is right.
    for (const std::vector<UINT8> &Path : Result) {
      EXPECT_TRUE(Path == Controller(1).Usb(1).Append(Rest()).Bytes() ||
                  Path == Controller(2).Usb(1).Append(Rest()).Bytes())
          << Nth;
    }
    // Reports whether the run was complete. Fewer than two paths are acceptable under a failed
    // allocation, as long as the loop above found no wrong one.
    return Result.size() == 2;
  });
}

TEST_F(UsbShortFormTest, ConnectingAShortFormReachesOnlyUsbHostControllers) {
  // The two USB controllers differ only in their third value, and both have to be connected. Smbus
  // shares their base class but not the subclass, so a check of the base class alone would wrongly
  // include it.
  FakePciFunction Xhci(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x30);
  FakePciFunction Ehci(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 0x20);
  FakePciFunction Smbus(PCI_CLASS_SERIAL, 0x05, 0x00);
  FakePciFunction Display(0x03, 0x00, 0x00);
  EFI_HANDLE XhciHandle = Handles.Add(Controller(1), {{&EFI_PCI_IO_PROTOCOL_GUID, &Xhci.Protocol}});
  Handles.Add(Controller(2), {{&EFI_PCI_IO_PROTOCOL_GUID, &Smbus.Protocol}});
  Handles.Add(Controller(3), {{&EFI_PCI_IO_PROTOCOL_GUID, &Display.Protocol}});
  EFI_HANDLE EhciHandle = Handles.Add(Controller(4), {{&EFI_PCI_IO_PROTOCOL_GUID, &Ehci.Protocol}});
  std::vector<EFI_HANDLE> Connected;
  // The connector records the handles it is asked to connect and reports success, so the test sees
  // the requests themselves. It holds Connected by reference, which therefore has to outlive the
  // call below.
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN) {
    Connected.push_back(Handle);
    return EFI_SUCCESS;
  });

  const std::vector<UINT8> Bytes = PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, 0xFF, 0xFF).Bytes();
  EXPECT_EQ(ConnectUsbShortFormPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data())), EFI_SUCCESS);
  // The exact list also shows that each controller is connected once and in the order in which it
  // was added.
  EXPECT_EQ(Connected, (std::vector<EFI_HANDLE>{XhciHandle, EhciHandle}));
}

TEST_F(UsbShortFormTest, ConnectingWithoutAUsbHostControllerIsNotFound) {
  // A PCI function is present but is not a USB controller, so having nothing to connect is
  // reported as an error and not as success.
  FakePciFunction Display(0x03, 0x00, 0x00);
  Handles.Add(Controller(3), {{&EFI_PCI_IO_PROTOCOL_GUID, &Display.Protocol}});
  const std::vector<UINT8> Bytes = PathBytes().UsbClass(0xFFFF, 0xFFFF, MassStorage, 0xFF, 0xFF).Bytes();
  EXPECT_EQ(ConnectUsbShortFormPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data())), EFI_NOT_FOUND);
}

} // namespace
