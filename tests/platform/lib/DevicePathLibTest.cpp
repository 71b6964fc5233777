/*
 * Checks the device path functions against byte images, from validating and walking a path to
 * copying, joining and building file paths. PathBytes writes both the inputs and the expected
 * results, Placed hands an input to the library from a heap block of exact size, and BytesOf turns
 * a returned path back into bytes for comparison. The tests that allocate run on the simulator
 * fixture, whose memory counters show what was allocated or left behind and can make a chosen
 * allocation fail. PoolPtr owns the paths the library returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/lib/Owners.h"
#include "support/SimulatorTest.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"

namespace {

// Device paths written out byte by byte, the way they sit in a variable or on a handle.
class PathBytes {
public:
  // The length counts the four-byte header as well as the payload, so a PCI node with two payload
  // bytes declares 6.
  PathBytes &Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Payload) {
    return Declared(Type, SubType, static_cast<UINT16>(4 + Payload.size()), Payload);
  }
  // A node whose Length field says DeclaredLength whatever follows it.
  PathBytes &Declared(UINT8 Type, UINT8 SubType, UINT16 DeclaredLength, const std::vector<UINT8> &Payload = {}) {
    // The 16-bit length is split by hand, low byte first, whatever the host's byte order: 0x1FF is
    // stored as 0xFF, 0x01.
    Bytes.insert(Bytes.end(),
                 {Type, SubType, static_cast<UINT8>(DeclaredLength), static_cast<UINT8>(DeclaredLength >> 8)});
    Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
    return *this;
  }
  // The payload holds the function before the device, the reverse of the parameters: Pci(0x1F, 2)
  // ends in the bytes 2, 0x1F.
  PathBytes &Pci(UINT8 Device, UINT8 Function) { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device}); }
  PathBytes &Usb(UINT8 Port) { return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {Port, 0}); }
  PathBytes &File(const std::u16string &Name) {
    std::vector<UINT8> Payload;
    // Adding u'\0' makes the terminator a real character of the string, so the loop writes it too.
    // The name "x" becomes four payload bytes and an eight-byte node.
    for (char16_t Character : Name + u'\0') {
      Payload.push_back(static_cast<UINT8>(Character));
      Payload.push_back(static_cast<UINT8>(Character >> 8));
    }
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Payload);
  }
  PathBytes &EndInstance() { return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {}); }
  PathBytes &End() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }
  PathBytes &Append(const PathBytes &Other) {
    Bytes.insert(Bytes.end(), Other.Bytes.begin(), Other.Bytes.end());
    return *this;
  }

  std::vector<UINT8> Bytes;
};

// A heap copy exactly as large as the bytes (at an odd address when asked), so that any read
// beyond them is an address-sanitizer report and any wide read of a length a misaligned load.
class Placed {
public:
  // For an odd address the block gets one extra byte in front, never behind, so the last path byte
  // is still the last byte of the allocation.
  explicit Placed(const std::vector<UINT8> &Bytes, bool Odd = false)
      : Storage_(new UINT8[Bytes.size() + (Odd ? 1 : 0)]), At_(Storage_.get() + (Odd ? 1 : 0)) {
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. The append cases with a null side reach this.
    if (!Bytes.empty()) {
      std::memcpy(At_, Bytes.data(), Bytes.size());
    }
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path() const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(At_); }

private:
  // Members are initialised in the order they are declared, and At_ is computed from Storage_, so
  // Storage_ has to stay first.
  std::unique_ptr<UINT8[]> Storage_;
  UINT8 *At_;
};

// The library's own sizing decides how much is copied, end node included, so a wrong size shows up
// as a byte mismatch. Callers check for null first.
std::vector<UINT8> BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Start = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(Start, Start + GetDevicePathSize(Path));
}

// This marker is replaced in the test by the size of the case's bytes, which the table cannot name
// while it builds them. It differs from a MaxSize of 0, which means that no bound is given.
constexpr UINTN WholeBuffer = ~UINTN{0}; // MaxSize: exactly the bytes of the case

struct ValidityCase {
  const char *Name;
  PathBytes Path;
  UINTN MaxSize;
  bool Valid;
};

std::vector<ValidityCase> ValidityCases() {
  // Pci(1, 0) takes 6 bytes and the end node 4, 10 in all: a bound of 8 cuts the end node in half
  // and a bound of 6 stops just before it. A node of length 0 would keep a walk on the same spot
  // for ever, and a length below 4 would not even cover the header. An end node is accepted only
  // with a length of exactly 4.
  return {
      {"end node alone", PathBytes().End(), WholeBuffer, true},
      {"end node alone, no bound", PathBytes().End(), 0, true},
      {"pci, usb, end", PathBytes().Pci(0x1F, 2).Usb(3).End(), WholeBuffer, true},
      {"odd-length node puts the end at an odd offset", PathBytes().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {7}).End(),
       WholeBuffer, true},
      {"two instances", PathBytes().Pci(1, 0).EndInstance().Pci(2, 0).End(), WholeBuffer, true},
      {"bound larger than the path", PathBytes().Pci(1, 0).End(), 4096, true},
      {"zero-length node", PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0).End(), 0, false},
      {"zero-length node after a good one", PathBytes().Pci(1, 0).Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0).End(),
       WholeBuffer, false},
      {"node shorter than its header", PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3).End(), 0, false},
      {"node length runs past the bound", PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 200, {0, 0}).End(),
       WholeBuffer, false},
      {"no end node within the bound", PathBytes().Pci(1, 0).Usb(2), WholeBuffer, false},
      {"bound ends inside the end node", PathBytes().Pci(1, 0).End(), 8, false},
      {"bound ends before the end node", PathBytes().Pci(1, 0).End(), 6, false},
      {"end node with a length of 8",
       PathBytes().Pci(1, 0).Declared(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 8, {0, 0, 0, 0}),
       WholeBuffer, false},
      {"end node with a length of 0", PathBytes().Declared(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 0), 0,
       false},
  };
}

TEST(IsDevicePathValid, AcceptsWellFormedPathsAndRejectsBrokenOnes) {
  for (const ValidityCase &Case : ValidityCases()) {
    const Placed Path(Case.Path.Bytes);
    const UINTN MaxSize = Case.MaxSize == WholeBuffer ? Case.Path.Bytes.size() : Case.MaxSize;
    // Comparing with FALSE turns the BOOLEAN into a bool, so any non-zero answer counts as true.
    EXPECT_EQ(IsDevicePathValid(Path.Path(), MaxSize) != FALSE, Case.Valid) << Case.Name;
    // Sizing takes no bound, so broken cases that rely on one are left out. The path without an
    // end node, for instance, would be read past its 12 bytes.
    if (Case.MaxSize == 0 || Case.Valid) {
      // Sizing walks with the safe limit; it must agree (0 for a broken path).
      EXPECT_EQ(GetDevicePathSize(Path.Path()), Case.Valid ? Case.Path.Bytes.size() : 0u) << Case.Name;
    }
  }
  EXPECT_FALSE(IsDevicePathValid(nullptr, 0));
}

TEST(DevicePathNodes, LengthIsReadAndWrittenUnalignedLittleEndian) {
  // 0x1FB payload bytes and the header give 0x1FF, which needs both length bytes, so dropping or
  // swapping one would show. The odd address makes a 16-bit load of the length misaligned.
  const PathBytes Bytes = PathBytes().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<UINT8>(0x1FB, 0xAB)).End();
  const Placed Path(Bytes.Bytes, /*Odd=*/true);
  EXPECT_EQ(DevicePathType(Path.Path()), HARDWARE_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(Path.Path()), HW_VENDOR_DP);
  EXPECT_EQ(DevicePathNodeLength(Path.Path()), 0x1FFu);
  const EFI_DEVICE_PATH_PROTOCOL *End = NextDevicePathNode(Path.Path());
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(End) - reinterpret_cast<const UINT8 *>(Path.Path()), 0x1FF);
  EXPECT_TRUE(IsDevicePathEnd(End));
  EXPECT_EQ(GetDevicePathSize(Path.Path()), 0x1FFu + 4);

  // The array is aligned to 2, so Node + 1 is certain to be odd. The header then fills Node[1] to
  // Node[4], with the length in the last two of these.
  alignas(2) UINT8 Node[6] = {};
  auto *Odd = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node + 1);
  SetDevicePathNodeLength(Odd, 0x1234);
  EXPECT_EQ(Node[3], 0x34);
  EXPECT_EQ(Node[4], 0x12);
  // Writing the end node replaces the whole header, including the 0x1234 just stored: the length
  // becomes 4.
  SetDevicePathEndNode(Odd);
  EXPECT_EQ(std::vector<UINT8>(Node + 1, Node + 5), (std::vector<UINT8>{0x7F, 0xFF, 4, 0}));
}

// Both end nodes share one type and differ only in the subtype. IsDevicePathEndType accepts
// either, while IsDevicePathEnd accepts only the one that closes the entire path.
TEST(DevicePathNodes, EndTypeAndEndOfEntirePathAreToldApart) {
  const Placed Instance(PathBytes().EndInstance().Bytes);
  const Placed Entire(PathBytes().End().Bytes);
  const Placed Pci(PathBytes().Pci(0, 0).Bytes);
  EXPECT_TRUE(IsDevicePathEndType(Instance.Path()));
  EXPECT_FALSE(IsDevicePathEnd(Instance.Path()));
  EXPECT_TRUE(IsDevicePathEndType(Entire.Path()));
  EXPECT_TRUE(IsDevicePathEnd(Entire.Path()));
  EXPECT_FALSE(IsDevicePathEndType(Pci.Path()));
}

// A node is taken for a record only when its type, subtype and length all fit that record.
TEST(DevicePathNodes, NodeOfChecksTypeSubTypeAndLength) {
  const Placed Pci(PathBytes().Pci(2, 1).End().Bytes); // 6 bytes long
  EXPECT_TRUE(IsDevicePathNodeOf(Pci.Path(), HARDWARE_DEVICE_PATH, HW_PCI_DP));
  // The optional last argument is the smallest length accepted: this six-byte node passes for 6
  // and fails for 7.
  EXPECT_TRUE(IsDevicePathNodeOf(Pci.Path(), HARDWARE_DEVICE_PATH, HW_PCI_DP, 6));
  EXPECT_FALSE(IsDevicePathNodeOf(Pci.Path(), HARDWARE_DEVICE_PATH, HW_PCI_DP, 7));
  EXPECT_FALSE(IsDevicePathNodeOf(Pci.Path(), HARDWARE_DEVICE_PATH, HW_VENDOR_DP));
  EXPECT_FALSE(IsDevicePathNodeOf(Pci.Path(), MESSAGING_DEVICE_PATH, HW_PCI_DP));
  EXPECT_FALSE(IsDevicePathNodeOf(nullptr, HARDWARE_DEVICE_PATH, HW_PCI_DP));
}

TEST(LastDevicePathNode, FindsTheNodeBeforeTheEnd) {
  const Placed Path(PathBytes().Pci(0x1C, 0).Usb(4).File(u"x").End().Bytes);
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(Path.Path());
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(DevicePathType(Last), MEDIA_DEVICE_PATH);
  // The PCI and USB nodes take 6 bytes each, so the file node starts at offset 12.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Last) - reinterpret_cast<const UINT8 *>(Path.Path()), 12);

  // A path made of the end node alone is valid but has no node before its end, so the answer is
  // null, as it is for a null or broken path.
  const Placed Empty(PathBytes().End().Bytes);
  EXPECT_EQ(LastDevicePathNode(Empty.Path()), nullptr);
  EXPECT_EQ(LastDevicePathNode(nullptr), nullptr);
  const Placed Broken(PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0).End().Bytes);
  EXPECT_EQ(LastDevicePathNode(Broken.Path()), nullptr);
}

using DevicePathPool = SimulatorTest;

TEST_F(DevicePathPool, DuplicateCopiesTheWholePath) {
  // The end-of-instance node in the middle must not stop the copy: all 6 + 4 + 6 + 4 = 20 bytes
  // are expected.
  const PathBytes Bytes = PathBytes().Pci(2, 1).EndInstance().Usb(1).End();
  const Placed Path(Bytes.Bytes);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(DuplicateDevicePath(Path.Path()));
  ASSERT_TRUE(Copy);
  EXPECT_NE(Copy.get(), Path.Path());
  EXPECT_EQ(BytesOf(Copy.get()), Bytes.Bytes);
  // Copy still owns its block here, so exactly one allocation is outstanding, and its size shows
  // that nothing beyond the path was requested.
  ASSERT_EQ(Sim.Memory.Outstanding().size(), 1u);
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Size, Bytes.Bytes.size());
}

TEST_F(DevicePathPool, DuplicateRefusesNullBrokenAndFailedAllocation) {
  const Placed Broken(PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 2).End().Bytes);
  const Placed Good(PathBytes().End().Bytes);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
  EXPECT_EQ(DuplicateDevicePath(Broken.Path()), nullptr);
  // The path is valid, so the null result can only come from the allocation that is made to fail.
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(DuplicateDevicePath(Good.Path()), nullptr);
}

struct AppendCase {
  const char *Name;
  // These flags tell a null argument from a path: where one is false, its bytes stay empty and a
  // null pointer is passed instead.
  bool HasFirst;
  PathBytes First;
  bool HasSecond;
  PathBytes Second;
  PathBytes Expected;
};

std::vector<AppendCase> AppendCases() {
  // Joining drops the first path's closing end node and keeps the second's. In the last row only
  // that final node goes, so the USB node lands in the second instance while the separator between
  // instances stays.
  return {
      {"two paths", true, PathBytes().Pci(1, 0).End(), true, PathBytes().Usb(2).File(u"a").End(),
       PathBytes().Pci(1, 0).Usb(2).File(u"a").End()},
      {"null first", false, {}, true, PathBytes().Usb(2).End(), PathBytes().Usb(2).End()},
      {"null second", true, PathBytes().Pci(1, 0).End(), false, {}, PathBytes().Pci(1, 0).End()},
      {"both null", false, {}, false, {}, PathBytes().End()},
      {"empty paths", true, PathBytes().End(), true, PathBytes().End(), PathBytes().End()},
      {"instances are kept", true, PathBytes().Pci(1, 0).EndInstance().Pci(2, 0).End(), true, PathBytes().Usb(5).End(),
       PathBytes().Pci(1, 0).EndInstance().Pci(2, 0).Usb(5).End()},
  };
}

TEST_F(DevicePathPool, AppendJoinsPathsAndCountsNullAsEmpty) {
  for (const AppendCase &Case : AppendCases()) {
    const Placed First(Case.First.Bytes);
    const Placed Second(Case.Second.Bytes);
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Joined(
        AppendDevicePath(Case.HasFirst ? First.Path() : nullptr, Case.HasSecond ? Second.Path() : nullptr));
    ASSERT_TRUE(Joined) << Case.Name;
    EXPECT_EQ(BytesOf(Joined.get()), Case.Expected.Bytes) << Case.Name;
  }
}

TEST_F(DevicePathPool, AppendRefusesBrokenInputAndFailedAllocation) {
  const Placed Good(PathBytes().Pci(1, 0).End().Bytes);
  const Placed Broken(PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0).End().Bytes);
  // An unchanged count shows that broken input is refused before any memory is requested,
  // whichever argument is the broken one.
  const unsigned long Before = Sim.Memory.AllocationCount();
  EXPECT_EQ(AppendDevicePath(Broken.Path(), Good.Path()), nullptr);
  EXPECT_EQ(AppendDevicePath(Good.Path(), Broken.Path()), nullptr);
  EXPECT_EQ(AppendDevicePathNode(Broken.Path(), Good.Path()), nullptr);
  EXPECT_EQ(Sim.Memory.AllocationCount(), Before);
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(AppendDevicePath(Good.Path(), Good.Path()), nullptr);
}

TEST_F(DevicePathPool, AppendNodeAddsOneNodeBeforeTheEnd) {
  const Placed Path(PathBytes().Pci(0x1D, 0).End().Bytes);
  // The node is followed by more bytes that are not part of it.
  const Placed Node(PathBytes().Usb(7).Pci(9, 9).End().Bytes);
  // The node's own length of 6 decides what is copied, so the PCI and end nodes behind it stay out
  // of the result.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Joined(AppendDevicePathNode(Path.Path(), Node.Path()));
  ASSERT_TRUE(Joined);
  EXPECT_EQ(BytesOf(Joined.get()), PathBytes().Pci(0x1D, 0).Usb(7).End().Bytes);

  // A null path counts as empty, which leaves the node followed by an end node.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FromNothing(AppendDevicePathNode(nullptr, Node.Path()));
  ASSERT_TRUE(FromNothing);
  EXPECT_EQ(BytesOf(FromNothing.get()), PathBytes().Usb(7).End().Bytes);

  // With no node to add, the result is a plain copy of the path and not a failure.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> NoNode(AppendDevicePathNode(Path.Path(), nullptr));
  ASSERT_TRUE(NoNode);
  EXPECT_EQ(BytesOf(NoNode.get()), PathBytes().Pci(0x1D, 0).End().Bytes);

  const Placed End(PathBytes().End().Bytes);
  // An end node handed in as the node adds nothing: the result still has a single end node.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> EndNode(AppendDevicePathNode(Path.Path(), End.Path()));
  ASSERT_TRUE(EndNode);
  EXPECT_EQ(BytesOf(EndNode.get()), PathBytes().Pci(0x1D, 0).End().Bytes);

  // A declared length of 2 does not cover the node's own header, so the node is refused. Only four
  // bytes exist here, and a read beyond them would be reported.
  const Placed Short(PathBytes().Declared(HARDWARE_DEVICE_PATH, HW_PCI_DP, 2).Bytes);
  EXPECT_EQ(AppendDevicePathNode(Path.Path(), Short.Path()), nullptr);
}

TEST_F(DevicePathPool, FileNodeHoldsTheNameWithItsTerminator) {
  // The function returns a complete path and not a bare node: 21 characters and the terminator
  // make 44 bytes, the header brings the node to 48, and an end node follows.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> File(FileDevicePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  ASSERT_TRUE(File);
  EXPECT_EQ(BytesOf(File.get()), PathBytes().File(u"\\EFI\\BOOT\\BOOTX64.EFI").End().Bytes);

  // An empty name is still a name: the node carries just the terminator and is 6 bytes long. A
  // null name gives no path at all.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Empty(FileDevicePathNode(u""));
  ASSERT_TRUE(Empty);
  EXPECT_EQ(BytesOf(Empty.get()), PathBytes().File(u"").End().Bytes);
  EXPECT_EQ(FileDevicePathNode(nullptr), nullptr);
}

// The node's length is 16 bits: the longest name that fits is 32,764 characters.
TEST_F(DevicePathPool, FileNodeRefusesANameItsLengthCannotHold) {
  const std::u16string Longest(32764, u'n');
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> File(FileDevicePathNode(Longest.c_str()));
  ASSERT_TRUE(File);
  // This is 65,534, and the length field can hold up to 65,535. One more character would need
  // 65,536, which no longer fits in 16 bits.
  EXPECT_EQ(DevicePathNodeLength(File.get()), 4u + 2 * 32765);
  EXPECT_EQ(GetDevicePathSize(File.get()), 4u + 2 * 32765 + 4);

  const std::u16string TooLong(32765, u'n');
  EXPECT_EQ(FileDevicePathNode(TooLong.c_str()), nullptr);
}

// A handle needs some protocol in order to exist. This one is not the device path protocol, so a
// handle carrying it alone has no path to find.
constexpr EFI_GUID SomeProtocol = {0x1d3de7f0, 0x0807, 0x424f, {0xaa, 0x69, 0x11, 0xa5, 0x4e, 0x19, 0xa4, 0x6f}};

TEST_F(DevicePathPool, FilePathAppendsToTheDevicesPath) {
  const PathBytes DeviceBytes =
      PathBytes().Pci(0x17, 0).Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {0, 0, 0xFF, 0xFF, 0, 0}).End();
  const Placed DevicePath(DeviceBytes.Bytes);
  // Installing on a null handle creates a new one and stores it in Device.
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Device, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.Path())),
            EFI_SUCCESS);
  // The pointer is the installed interface itself and not a copy, so the caller must not free it.
  EXPECT_EQ(DevicePathFromHandle(Device), DevicePath.Path());

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full(FileDevicePath(Device, u"\\vexos.efi"));
  ASSERT_TRUE(Full);
  EXPECT_EQ(BytesOf(Full.get()), PathBytes()
                                     .Pci(0x17, 0)
                                     .Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {0, 0, 0xFF, 0xFF, 0, 0})
                                     .File(u"\\vexos.efi")
                                     .End()
                                     .Bytes);
  // The loop below expects no outstanding memory, so this result has to be freed before it starts.
  Full.reset();

  // Whichever allocation fails, the result is null and the file node made on the way is freed.
  for (unsigned long Nth = 1; Nth <= 2; Nth++) {
    Sim.Memory.FailAllocation(Nth);
    EXPECT_EQ(FileDevicePath(Device, u"\\vexos.efi"), nullptr) << "allocation " << Nth;
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "allocation " << Nth << ": " << Sim.Memory.DescribeOutstanding();
    // Passing 0 disarms the failure, so none is left pending for the calls that follow.
    Sim.Memory.FailAllocation(0);
  }
  // The interface points into DevicePath, a local, so it is taken off the handle before that
  // storage goes away.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                            const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.Path())),
            EFI_SUCCESS);
}

TEST_F(DevicePathPool, FilePathWithoutADevicePathIsTheFileNodeAlone) {
  // Only the address is used, as an interface to install and later remove; the byte itself is not
  // read.
  static UINT8 Interface;
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Other, &SomeProtocol, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
  EXPECT_EQ(DevicePathFromHandle(Other), nullptr);
  EXPECT_EQ(DevicePathFromHandle(nullptr), nullptr);

  const std::vector<UINT8> Expected = PathBytes().File(u"a.efi").End().Bytes;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FromOther(FileDevicePath(Other, u"a.efi"));
  ASSERT_TRUE(FromOther);
  EXPECT_EQ(BytesOf(FromOther.get()), Expected);
  // A null handle is treated like a handle without a device path: both give the file node and an
  // end node. Only a null name makes the call fail.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FromNull(FileDevicePath(nullptr, u"a.efi"));
  ASSERT_TRUE(FromNull);
  EXPECT_EQ(BytesOf(FromNull.get()), Expected);
  EXPECT_EQ(FileDevicePath(nullptr, nullptr), nullptr);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Other, &SomeProtocol, &Interface), EFI_SUCCESS);
}

} // namespace
