// Keeping the embedded recovery device last in the maker's UEFI boot order: which options count as
// on the device, how the numbers move, and when the driver rewrites the order.
#include <gtest/gtest.h>

#include "RecoveryDriverTest.h"
#include "platform/services/PlatformPolicyServices.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/services/RecoveryStartupServices.h"
#include "recovery/core/EmbeddedBootOrder.h"
#include "recovery/boot/BootOptionBytes.h"

namespace {

using namespace boot_bytes;

// The embedded device hangs off PCI 1D.0, USB port 3; the other disks off PCI 17.0.
const Bytes DevicePrefix = Path({PciNode(0, 0x1D), UsbNode(3)});
// OnDevice is DevicePrefix plus a file node, so a walk that matches the reference path node by
// node reaches its end with only the file left.
const Bytes OnDevice = Path({PciNode(0, 0x1D), UsbNode(3), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
// Same PCI node as OnDevice but USB port 4 instead of 3. With a reference path installed this
// option must stay among the others, which shows that sharing the PCI function is not enough
// there.
const Bytes NextPort = Path({PciNode(0, 0x1D), UsbNode(4), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
const Bytes OnDisk = Path({PciNode(0, 0x17), SataNode(), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});

// Builds order records and Boot#### variables for calling MoveEmbeddedOptionsLast directly.
// Nothing counts as on the device until a test installs a reference path or a device location,
// because the fixture itself installs neither.
class EmbeddedBootOrderTest : public RecoveryDriverTest {
protected:
  void PutOption(UINT16 Number, const Bytes &OptionPath) {
    PutBootOption(Sim, Number, LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Option", OptionPath));
  }
  // An order record listing Numbers, entries enabled alternately, Order reversed, so a test can
  // see that only the option numbers move.
  KxBootOrderRecord Record(const std::vector<UINT16> &Numbers, UINT8 Locked = 0, int Count = -1) {
    // Each array gets its own pattern, so a move that drags the wrong one along shows up. Five
    // numbers give enabled flags 0, 1, 0, 1, 0 and an Order of 5, 4, 3, 2, 1.
    std::vector<KxOrderEntry> Entries;
    std::vector<UINT8> Order;
    for (size_t Index = 0; Index < Numbers.size(); Index++) {
      Entries.push_back({Numbers[Index], static_cast<UINT8>(Index % 2)});
      Order.insert(Order.begin(), static_cast<UINT8>(Index + 1));
    }
    // Count goes through unchanged: tests pass 0 or 300 to make the record's count disagree with
    // the entries that are really listed.
    Bytes Raw = KxOrderBytes(Entries, Order, 1, Count);
    Raw[offsetof(KxBootOrderRecord, OrderLocked)] = Locked;
    KxBootOrderRecord Result;
    // The copy takes a whole record from Raw, so KxOrderBytes has to return at least
    // sizeof(KxBootOrderRecord) bytes however few numbers are listed.
    std::memcpy(&Result, Raw.data(), sizeof(Result));
    return Result;
  }
  static std::vector<UINT16> NumbersOf(const KxBootOrderRecord &Order, size_t Count) {
    std::vector<UINT16> Numbers;
    for (size_t Entry = 0; Entry < Count; Entry++) {
      // Option numbers are stored as two bytes, low byte first: 0x02, 0x01 reads as 0x0102. Count
      // is not checked here, so callers keep it within KX_BOOT_ORDER_ENTRIES.
      Numbers.push_back(static_cast<UINT16>(Order.OptionNumbers[Entry][0] | Order.OptionNumbers[Entry][1] << 8));
    }
    return Numbers;
  }
  void WithReferencePath() {
    // The path is set before the service is installed, so the service is complete from the moment
    // anyone can find it.
    Services.ReferencePath = DevicePrefix;
    ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PATH_PROTOCOL_GUID), EFI_SUCCESS);
  }
};

TEST_F(EmbeddedBootOrderTest, DeviceOptionsMoveLastEachGroupKeepingItsOrder) {
  WithReferencePath();
  PutOption(1, OnDevice);
  PutOption(2, OnDisk);
  PutOption(3, OnDevice);
  PutOption(4, NextPort);
  PutOption(5, OnDisk);
  KxBootOrderRecord Order = Record({1, 2, 3, 4, 5});
  const KxBootOrderRecord Before = Order;

  EXPECT_TRUE(MoveEmbeddedOptionsLast(Order));
  // Options 1 and 3 are on the device. The others close up as 2, 4, 5 and the device's own follow
  // as 1, 3; neither group is sorted or reversed.
  EXPECT_EQ(NumbersOf(Order, 5), (std::vector<UINT16>{2, 4, 5, 1, 3}));
  EXPECT_EQ(std::memcmp(Order.Order, Before.Order, sizeof(Order.Order)), 0);
  EXPECT_EQ(std::memcmp(Order.EntryEnabled, Before.EntryEnabled, sizeof(Order.EntryEnabled)), 0);
  // The result reports whether anything moved. A second pass over the tidied record must say
  // false, so a caller can tell that there is nothing to write back.
  EXPECT_FALSE(MoveEmbeddedOptionsLast(Order)) << "already in place";
}

// One record and what becomes of it. After needs as many numbers as Numbers, since the test reads
// back exactly that many, whatever Count says.
struct OrderCase {
  const char *Name;
  friend void PrintTo(const OrderCase &Case, std::ostream *Out) { *Out << Case.Name; }
  std::vector<UINT16> Numbers;
  UINT8 Locked;
  int Count;
  bool Changed;
  std::vector<UINT16> After;
};

class MoveEmbeddedOptionsTest : public EmbeddedBootOrderTest, public ::testing::WithParamInterface<OrderCase> {};

// Options 1 and 3 are on the device, 2 on a disk; option 9 has no Boot#### variable.
TEST_P(MoveEmbeddedOptionsTest, OnlyAnUnlockedListOfTwoOrMoreChanges) {
  const OrderCase &Case = GetParam();
  WithReferencePath();
  PutOption(1, OnDevice);
  PutOption(2, OnDisk);
  PutOption(3, OnDevice);
  KxBootOrderRecord Order = Record(Case.Numbers, Case.Locked, Case.Count);
  EXPECT_EQ(MoveEmbeddedOptionsLast(Order), Case.Changed);
  EXPECT_EQ(NumbersOf(Order, Case.Numbers.size()), Case.After);
}

// The first four cases must come back unchanged: the lock, a single entry and a count of zero rule
// a move out, and with 1 and 3 both on the device there is nothing to move them behind. In the
// last, option 9 cannot be loaded, so it is treated like any other disk's and passes option 1.
INSTANTIATE_TEST_SUITE_P(Records, MoveEmbeddedOptionsTest,
                         ::testing::Values(OrderCase{"Locked", {1, 2}, 1, -1, false, {1, 2}},
                                           OrderCase{"SingleEntry", {1}, 0, -1, false, {1}},
                                           OrderCase{"CountZero", {1, 2}, 0, 0, false, {1, 2}},
                                           OrderCase{"AllOnDevice", {1, 3}, 0, -1, false, {1, 3}},
                                           OrderCase{"UnloadableCountsAsNotOnDevice", {1, 9}, 0, -1, true, {9, 1}}),
                         CaseName);

// Count comes from setup; beyond the record's 25 entries the walk stops at the last entry there is.
TEST_F(EmbeddedBootOrderTest, ACountBeyondTheRecordWalksOnlyItsEntries) {
  WithReferencePath();
  PutOption(1, OnDevice);
  // Two numbers are listed but the count claims 300. Following it would run past the 25 slots;
  // stopping at the last slot puts option 1 in entry 24, behind the unused entries as well.
  KxBootOrderRecord Order = Record({1, 2}, 0, 300);
  EXPECT_TRUE(MoveEmbeddedOptionsLast(Order));
  std::vector<UINT16> Numbers = NumbersOf(Order, KX_BOOT_ORDER_ENTRIES);
  EXPECT_EQ(Numbers.front(), 2);
  EXPECT_EQ(Numbers.back(), 1);
}

// The fallback compares PCI nodes with the location service's device and function. Option 3
// matches although a bridge node comes first, option 4 has the right device but function 1, so {1,
// 3, 2, 4} becomes {2, 4, 1, 3}.
TEST_F(EmbeddedBootOrderTest, WithoutAReferencePathThePciFunctionOfTheDeviceCounts) {
  Services.Location[1] = 0x1D; // device
  Services.Location[2] = 0x00; // function
  ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  PutOption(1, OnDevice);
  PutOption(2, OnDisk);
  PutOption(3, Path({PciNode(0, 0x1C), PciNode(0, 0x1D), FileNode(u"\\X.EFI")})); // a bridge in front
  PutOption(4, Path({PciNode(1, 0x1D), FileNode(u"\\X.EFI")}));                   // another function
  KxBootOrderRecord Order = Record({1, 3, 2, 4});
  EXPECT_TRUE(MoveEmbeddedOptionsLast(Order));
  EXPECT_EQ(NumbersOf(Order, 4), (std::vector<UINT16>{2, 4, 1, 3}));

  Services.LocationStatus = EFI_DEVICE_ERROR;
  // A fresh record is needed: the one above is already in place and would give false even with a
  // working service.
  Order = Record({1, 2});
  EXPECT_FALSE(MoveEmbeddedOptionsLast(Order)) << "a failing service puts nothing on the device";
}

// Starts with the device's option 1 ahead of option 2 in the stored variable, so {2, 1} means
// tidied and {1, 2} means untouched. The reference path is there in every test; the veto, the
// embedded-device service and the moment of the trigger are what the tests vary.
class BootOrderTriggerTest : public EmbeddedBootOrderTest {
protected:
  void SetUp() override {
    EmbeddedBootOrderTest::SetUp();
    WithReferencePath();
    PutOption(1, OnDevice);
    PutOption(2, OnDisk);
    PutKx(Sim, u"KX_UefiBootOrder", KxOrderBytes({{1, 1}, {2, 0}}, {2, 1}));
  }
  EFI_STATUS InstallTrigger() {
    // A null handle makes the firmware create a new one. The interface is null too: the trigger's
    // appearance is the whole message.
    EFI_HANDLE Handle = nullptr;
    return gBS->InstallProtocolInterface(&Handle, &BOOT_ORDER_TRIGGER_GUID, EFI_NATIVE_INTERFACE, nullptr);
  }
  std::vector<UINT16> StoredNumbers() {
    auto Stored = Sim.Variables.Get(u"KX_UefiBootOrder", KX_VARIABLE_GUID);
    KxBootOrderRecord Order;
    // Expects the variable to exist and to hold a full record, which SetUp has written; the result
    // is used without a check.
    std::memcpy(&Order, Stored->Data.data(), sizeof(Order));
    return NumbersOf(Order, 2);
  }
};

TEST_F(BootOrderTriggerTest, AVetoingPlatformGetsTheOrderTidiedWhenTheTriggerAppears) {
  Services.Vetoed = TRUE;
  ASSERT_EQ(Services.Install(POLICY_SWITCH_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Starting the driver only registers for the trigger. The stored order must not change before it
  // appears.
  EXPECT_EQ(StoredNumbers(), (std::vector<UINT16>{1, 2}));

  ASSERT_EQ(InstallTrigger(), EFI_SUCCESS);
  // The notification has already run when the install call returns, so the new order can be read
  // straight away.
  EXPECT_EQ(StoredNumbers(), (std::vector<UINT16>{2, 1}));
  EXPECT_EQ(Services.LastCallTpl, TPL_NOTIFY) << "the boot-order notification's level";
  auto Stored = Sim.Variables.Get(u"KX_UefiBootOrder", KX_VARIABLE_GUID);
  EXPECT_EQ(Stored->Attributes, NV_BS_RT);
  EXPECT_EQ(Stored->Data.size(), 104u);
  EXPECT_EQ(Stored->Data[offsetof(KxBootOrderRecord, Order)], 2) << "Order is left as it was";
}

// Covers the missing veto. The two tests below take the missing device service and the early
// trigger.
TEST_F(BootOrderTriggerTest, NothingIsTidiedWithoutVetoOrEmbeddedDeviceOrForAnEarlierTrigger) {
  ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(InstallTrigger(), EFI_SUCCESS);
  EXPECT_EQ(StoredNumbers(), (std::vector<UINT16>{1, 2})) << "no veto: no notification";
}

// SetUp's reference path service is present, and the veto too, yet the order stays: the path
// service does not stand in for the embedded-device service.
TEST_F(BootOrderTriggerTest, WithoutTheEmbeddedDeviceServiceTheOrderStays) {
  Services.Vetoed = TRUE;
  ASSERT_EQ(Services.Install(POLICY_SWITCH_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(InstallTrigger(), EFI_SUCCESS);
  EXPECT_EQ(StoredNumbers(), (std::vector<UINT16>{1, 2}));
}

TEST_F(BootOrderTriggerTest, ATriggerInstalledBeforeTheDriverStartsIsNotAnswered) {
  Services.Vetoed = TRUE;
  ASSERT_EQ(Services.Install(POLICY_SWITCH_PROTOCOL_GUID), EFI_SUCCESS);
  ASSERT_EQ(Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID), EFI_SUCCESS);
  // Every condition for tidying holds here except the order of events: the trigger comes before
  // StartDriver, and a protocol notification does not report what was installed before it was
  // registered.
  ASSERT_EQ(InstallTrigger(), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(StoredNumbers(), (std::vector<UINT16>{1, 2}));
}

} // namespace
