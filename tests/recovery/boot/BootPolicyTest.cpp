// The maker's boot policy: when the configuration counts as loaded and how long it is kept,
// which options BootOptionAllowed lets boot, and how options are classed as USB or network.
#include <gtest/gtest.h>

#include <string>

#include "BootOptionBytes.h"
#include "platform/host/ImageState.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/boot/RecoveryBootInternal.h"
#include "support/SimulatorTest.h"

namespace {

using namespace boot_bytes;

// UEFI list: Boot0001 enabled, Boot0002 disabled. Legacy list: Boot0003 enabled, Boot0004 disabled.
struct Config {
  // The defaults let both boot kinds through but leave USB and class-1 boot off, so a test using
  // an empty Config must raise Usb or Class1 before such an option is allowed.
  UINT8 UefiKind = 1;
  UINT8 LegacyKind = 1;
  UINT8 Class1 = 0;
  UINT8 Usb = 0;
};

// The fixture keeps two kinds of state apart: the configuration variables in the simulated store,
// and the copy the boot code has already read into its own static data. StartNewBoot clears both,
// while PutConfig changes the variables alone.
class BootPolicyTest : public SimulatorTest {
protected:
  void PutConfig(const Config &With) {
    // Each pair is an option number and its enabled flag. The lists stay fixed, so a test picks
    // its situation through the option number: 1 and 3 are enabled, 2 and 4 disabled, anything
    // else is unlisted.
    PutKx(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({{1, 1}, {2, 0}}, {1, 2}, With.UefiKind));
    PutKx(Sim, KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({{3, 1}, {4, 0}}, {1, 2}, With.LegacyKind));
    PutKx(Sim, KX_BOOT_OPTIONS_VARIABLE_NAME, KxBootOptionsBytes(With.Class1, With.Usb));
  }
  // What the next boot sees: the image's state starts afresh and setup has written nothing yet.
  void StartNewBoot() {
    // Without this the configuration cached by an earlier case would answer for the next one. A
    // failed assertion here leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(sim::RestoreImageState("KxBootConfig"));
    for (const CHAR16 *Name :
         {KX_UEFI_BOOT_ORDER_VARIABLE_NAME, KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KX_BOOT_OPTIONS_VARIABLE_NAME}) {
      // Writing with size 0 deletes the variable. The status is dropped because the variable may
      // not exist yet, as on the first pass of a loop, and that is no failure here.
      static_cast<void>(Sim.Variables.SetVariable(Name, &KX_VARIABLE_GUID, NV_BS_RT, 0, nullptr));
    }
  }
};

const Bytes kDisk = DiskFilePath();
// The USB node sits before the file node, so the option has to be recognised by a node in the
// middle of the path, not by its last one.
const Bytes kUsbDisk = Path({PciNode(), UsbNode(), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
const Bytes kPxe = Path({PciNode(), MacNode(), Ipv4Node()});
// This path counts as USB and as network at once. It shows which class wins: with USB boot off the
// option is still allowed, because network options are exempt from that switch.
const Bytes kUsbPxe = Path({PciNode(), UsbNode(), MacNode(), Ipv4Node()});
const Bytes kBbsDisk = Path({BbsNode(2)});
const Bytes kBbsNet = Path({BbsNode(BBS_TYPE_EMBEDDED_NETWORK)});
// A legacy option tells its kind in the first two bytes of its optional data, low byte first, so
// 18, 0 reads as 18. The BBS path itself carries no USB mark.
const Bytes kUsbKind{18, 0};

// ----- the configuration cache

TEST_F(BootPolicyTest, ConfigurationLoadsOnlyWhenAllThreeCanBeRead) {
  // Empty lists are enough here. Loading depends on all three variables being readable at the
  // right size, not on what they list.
  PutKx(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({}, {}));
  PutKx(Sim, KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({}, {}));
  EXPECT_FALSE(KxBootConfigLoaded());
  PutKx(Sim, KX_BOOT_OPTIONS_VARIABLE_NAME, KxBootOptionsBytes(0, 0));
  EXPECT_TRUE(KxBootConfigLoaded()) << "a missing variable is tried again on the next question";
}

TEST_F(BootPolicyTest, ConfigurationIsKeptForTheRestOfTheBoot) {
  PutConfig({});
  TestOption Option(kDisk, LOAD_OPTION_ACTIVE, {}, 1);
  // This first question fills the cache. The rest of the test relies on it, since a change made
  // before the first question would be seen.
  ASSERT_TRUE(BootOptionAllowed(&Option.Option));
  // Turning the UEFI kind off would refuse this option if the variables were read again, so a TRUE
  // below can only come from the kept copy.
  PutConfig({.UefiKind = 0});
  EXPECT_TRUE(BootOptionAllowed(&Option.Option)) << "later changes are not seen";
  Sim.Variables.SetVariable(KX_BOOT_OPTIONS_VARIABLE_NAME, &KX_VARIABLE_GUID, NV_BS_RT, 0, nullptr);
  EXPECT_TRUE(KxBootConfigLoaded());
}

// The two order lists must match their size exactly: 103 and 105 bytes are refused, and
// PutConfig's own record is the one that loads. The options variable has just a lower limit of 6
// bytes, so a longer record still counts.
TEST_F(BootPolicyTest, VariablesOfTheWrongSizeCountAsMissing) {
  struct SizeCase {
    const char *Name;
    const CHAR16 *Variable;
    size_t Size;
    bool Loaded;
  } const Cases[] = {
      {"UEFI list one byte short", KX_UEFI_BOOT_ORDER_VARIABLE_NAME, 103, false},
      {"UEFI list one byte long", KX_UEFI_BOOT_ORDER_VARIABLE_NAME, 105, false},
      {"legacy list cut to its count", KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, 2, false},
      {"options without the USB byte", KX_BOOT_OPTIONS_VARIABLE_NAME, 5, false},
      {"options of exactly the used bytes", KX_BOOT_OPTIONS_VARIABLE_NAME, 6, true},
      {"options longer than the used bytes", KX_BOOT_OPTIONS_VARIABLE_NAME, 64, true},
  };
  for (const SizeCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A loaded configuration is kept, so one good case would make each later bad size look loaded
    // if the state were not reset first.
    StartNewBoot();
    PutConfig({});
    // Starting from a valid record and cutting it, or padding it with zeros, leaves the size as
    // the one thing wrong with it.
    Bytes Data = KxOf(Sim, Case.Variable);
    Data.resize(Case.Size, 0);
    PutKx(Sim, Case.Variable, Data);
    EXPECT_EQ(KxBootConfigLoaded(), Case.Loaded ? TRUE : FALSE);
  }
}

TEST_F(BootPolicyTest, ConfigurationReadFailingForMemoryIsTriedAgain) {
  PutConfig({});
  // The variables are all present, so the first FALSE comes from the failed allocation alone. The
  // second call succeeds because a failed read is not remembered as an answer.
  Sim.Memory.FailAllocation(1);
  EXPECT_FALSE(KxBootConfigLoaded());
  EXPECT_TRUE(KxBootConfigLoaded());
}

// ----- BootOptionAllowed

struct PolicyCase {
  const char *Name;
  // When false, the three variables stay deleted and With is ignored.
  bool HaveConfig;
  Config With;
  UINT32 Attributes;
  Bytes PathBytes;
  // The number is looked up in the list that fits the path: the legacy list for a BBS path, the
  // UEFI list otherwise. The same number can therefore be disabled for one kind and free for the
  // other.
  UINTN Number;
  UINT32 VendorFlags;
  Bytes Optional;
  bool Allowed;
};

const UINT32 Boot = LOAD_OPTION_ACTIVE;
// An application option passes without a configuration and with its boot kind disabled, but it is
// still subject to the disabled entries, the USB switch and the class-1 switch.
const UINT32 App = LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP;
// An option that has not been stored has no number to look up, so no list entry can disable it.
const UINTN New = LOAD_OPTION_NUMBER_UNASSIGNED;
const UINT32 Class1 = KX_VENDOR_DEVICE_CLASS_1;
const UINT32 Off = KX_VENDOR_FLAG_BOOT_DISABLED;

// Each row differs from an allowed option in one or two points, so a wrong answer names the rule
// that broke. Number 4 shows the choice of list: it is disabled in the legacy list, so a BBS path
// with it is refused, while a disk path with the same number is allowed because the UEFI list does
// not hold it.
TEST_F(BootPolicyTest, BootOptionAllowedFollowsTheConfiguration) {
  // clang-format off
  const PolicyCase Cases[] = {
    {.Name = "UEFI option, UEFI boot enabled",         .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "no configuration",                       .HaveConfig = false, .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "UEFI boot disabled",                     .HaveConfig = true,  .With = {.UefiKind = 0},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "UEFI option ignores the legacy kind",    .HaveConfig = true,  .With = {.LegacyKind = 0},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "legacy option, legacy boot disabled",    .HaveConfig = true,  .With = {.LegacyKind = 0},
     .Attributes = Boot, .PathBytes = kBbsDisk, .Number = 3, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "legacy option ignores the UEFI kind",    .HaveConfig = true,  .With = {.UefiKind = 0},
     .Attributes = Boot, .PathBytes = kBbsDisk, .Number = 3, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "application without configuration",      .HaveConfig = false, .With = {},
     .Attributes = App,  .PathBytes = kDisk,    .Number = New, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "application with boot kinds disabled",   .HaveConfig = true,  .With = {.UefiKind = 0},
     .Attributes = App,  .PathBytes = kDisk,    .Number = New, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "entry disabled in the UEFI list",        .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 2, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "application disabled in the UEFI list",  .HaveConfig = true,  .With = {},
     .Attributes = App,  .PathBytes = kDisk,    .Number = 2, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "disabled only in the other kind's list", .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 4, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "entry disabled in the legacy list",      .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kBbsDisk, .Number = 4, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "not yet stored",                         .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = New, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "not listed",                             .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 9, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "own boot-disabled flag",                 .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = Off, .Optional = {}, .Allowed = false},
    {.Name = "USB option, USB boot disabled",          .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kUsbDisk, .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "USB option, USB boot enabled",           .HaveConfig = true,  .With = {.Usb = 1},
     .Attributes = Boot, .PathBytes = kUsbDisk, .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "USB application without configuration",  .HaveConfig = false, .With = {},
     .Attributes = App,  .PathBytes = kUsbDisk, .Number = New, .VendorFlags = 0, .Optional = {}, .Allowed = false},
    {.Name = "USB network option",                     .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kUsbPxe,  .Number = 1, .VendorFlags = 0, .Optional = {}, .Allowed = true},
    {.Name = "legacy USB option",                      .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kBbsDisk, .Number = 3, .VendorFlags = 0, .Optional = kUsbKind, .Allowed = false},
    {.Name = "legacy USB option, USB boot enabled",    .HaveConfig = true,  .With = {.Usb = 1},
     .Attributes = Boot, .PathBytes = kBbsDisk, .Number = 3, .VendorFlags = 0, .Optional = kUsbKind, .Allowed = true},
    {.Name = "legacy USB option on embedded network",  .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kBbsNet,  .Number = 3, .VendorFlags = 0, .Optional = kUsbKind, .Allowed = true},
    {.Name = "class-1 option, class-1 boot disabled",  .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = Class1, .Optional = {}, .Allowed = false},
    {.Name = "class-1 option, class-1 boot enabled",   .HaveConfig = true,  .With = {.Class1 = 1},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = Class1, .Optional = {}, .Allowed = true},
    {.Name = "class-1 network option",                 .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kPxe,     .Number = 1, .VendorFlags = Class1, .Optional = {}, .Allowed = true},
    {.Name = "class-1 legacy embedded network option", .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kBbsNet,  .Number = 3, .VendorFlags = Class1, .Optional = {}, .Allowed = true},
    {.Name = "class-1 application without config",     .HaveConfig = false, .With = {},
     .Attributes = App,  .PathBytes = kDisk,    .Number = New, .VendorFlags = Class1, .Optional = {}, .Allowed = false},
    {.Name = "other device class",                     .HaveConfig = true,  .With = {},
     .Attributes = Boot, .PathBytes = kDisk,    .Number = 1, .VendorFlags = 2u << 3, .Optional = {}, .Allowed = true},
  };
  // clang-format on
  for (const PolicyCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    StartNewBoot(); // every case is a boot of its own: the cache must not carry over
    if (Case.HaveConfig) {
      PutConfig(Case.With);
    }
    TestOption Option(Case.PathBytes, Case.Attributes, Case.Optional, Case.Number);
    // Stops at a record that could not be built. Otherwise a row expecting a refusal might pass
    // for the wrong reason.
    ASSERT_EQ(Option.Status, EFI_SUCCESS);
    // The flags are set on the finished record. They count only while its vendor tag is in place,
    // so the tag that TestOption leaves there must not be cleared.
    Option.Option.VendorFlags = Case.VendorFlags;
    EXPECT_EQ(BootOptionAllowed(&Option.Option), Case.Allowed ? TRUE : FALSE);
  }
}

TEST_F(BootPolicyTest, BootDisabledFlagCountsOnlyOnTaggedRecords) {
  PutConfig({});
  TestOption Option(kDisk, LOAD_OPTION_ACTIVE, {}, 1);
  Option.Option.VendorFlags = KX_VENDOR_FLAG_BOOT_DISABLED;
  // Clearing the tag makes the flags meaningless. The same option with its tag kept is refused in
  // the table above, so the tag is what decides here.
  Option.Option.VendorTag = 0;
  EXPECT_TRUE(BootOptionAllowed(&Option.Option));
}

// Here the flag travels through the stored variable instead of being set in memory, so the test
// also covers the reader that takes the trailer apart.
TEST_F(BootPolicyTest, TrailerWithBootDisabledFlagIsRefusedAfterReading) {
  PutConfig({});
  Bytes Disabled = LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Disk", kDisk);
  Append(Disabled, Trailer(KX_VENDOR_FLAG_BOOT_DISABLED));
  PutBootOption(Sim, 1, Disabled);
  // Number 5 is in neither list and number 1 is enabled in the UEFI list, so the lists refuse
  // neither of them. Only the trailer separates the two answers.
  PutBootOption(Sim, 5, LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Disk", kDisk));

  LoadOption Option{};
  ASSERT_EQ(LoadBootOptionByNumber(1, &Option), EFI_SUCCESS);
  EXPECT_FALSE(BootOptionAllowed(&Option));
  // The record is used again for the next option, so what the first read allocated has to be
  // released before that.
  FreeLoadOption(&Option);
  ASSERT_EQ(LoadBootOptionByNumber(5, &Option), EFI_SUCCESS);
  EXPECT_TRUE(BootOptionAllowed(&Option));
  FreeLoadOption(&Option);
}

TEST_F(BootPolicyTest, OptionDisabledInKxOrderLooksOnlyAtEntriesInUse) {
  // Three entries are written but the count says 2. The third one, number 0 and disabled, must be
  // ignored: if the walk went past the count, the question for number 0 below would answer TRUE.
  PutKx(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({{1, 1}, {2, 0}, {0, 0}}, {1, 2}, 1, 2));
  PutKx(Sim, KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({}, {}));
  PutKx(Sim, KX_BOOT_OPTIONS_VARIABLE_NAME, KxBootOptionsBytes(0, 0));
  struct DisabledCase {
    UINTN Number;
    bool Disabled;
  } const Cases[] = {{1, false}, {2, true}, {0, false}, {New, false}};
  for (const DisabledCase &Case : Cases) {
    SCOPED_TRACE(Case.Number);
    TestOption Option(kDisk, LOAD_OPTION_ACTIVE, {}, Case.Number);
    EXPECT_EQ(OptionDisabledInKxOrder(&Option.Option), Case.Disabled ? TRUE : FALSE);
  }
}

TEST_F(BootPolicyTest, CountAboveTheEntriesIsBoundedByTheRecord) {
  // The entry looked for is the last one and the count claims 65535. Finding 9 proves the walk
  // reaches the end of the array, and the question after it that the walk also stops there.
  std::vector<KxOrderEntry> Entries(KX_BOOT_ORDER_ENTRIES, KxOrderEntry{7, 1});
  Entries.back() = {9, 0};
  PutKx(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes(Entries, {}, 1, 0xFFFF));
  PutKx(Sim, KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KxOrderBytes({}, {}));
  PutKx(Sim, KX_BOOT_OPTIONS_VARIABLE_NAME, KxBootOptionsBytes(0, 0));
  TestOption Last(kDisk, LOAD_OPTION_ACTIVE, {}, 9);
  EXPECT_TRUE(OptionDisabledInKxOrder(&Last.Option));
  // Beyond the 25 entries lie KindEnabled and the enable bytes; they are never read as numbers.
  TestOption Beyond(kDisk, LOAD_OPTION_ACTIVE, {}, 0x0001);
  EXPECT_FALSE(OptionDisabledInKxOrder(&Beyond.Option));
}

// ----- USB and network classification

struct ClassCase {
  // The two expectations are independent: a path may be USB, network, both or neither.
  const char *Name;
  Bytes PathBytes;
  Bytes Optional;
  bool Usb;
  bool Network;
};

// A network option needs an IPv4 or IPv6 node as its last node, so a URI node behind it ends the
// match. For a BBS path the nodes do not count for USB; the optional data must hold at least two
// bytes giving 18, 19 or 20. The bytes 0, 18 read as 4608 and do not match, and a third byte is
// ignored.
TEST_F(BootPolicyTest, UsbAndNetworkOptionsByTheirNodes) {
  const ClassCase Cases[] = {
      {"SATA disk", kDisk, {}, false, false},
      {"USB disk", kUsbDisk, {}, true, false},
      {"USB class short form", Path({UsbClassNode(), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}), {}, true, false},
      {"PXE over IPv4", kPxe, {}, false, true},
      {"HTTP over IPv6", Path({PciNode(), MacNode(), Ipv6Node()}), {}, false, true},
      {"IPv4 not the last node", Path({PciNode(), MacNode(), Ipv4Node(), UriNode()}), {}, false, false},
      {"USB network adapter", kUsbPxe, {}, true, true},
      {"legacy kind 18", kBbsDisk, {18, 0}, true, false},
      {"legacy kind 19", kBbsDisk, {19, 0, 0xAA}, true, false},
      {"legacy kind 20", kBbsDisk, {20, 0}, true, false},
      {"legacy kind 21", kBbsDisk, {21, 0}, false, false},
      {"legacy kind 18 in the high byte", kBbsDisk, {0, 18}, false, false},
      {"legacy with one byte of data", kBbsDisk, {18}, false, false},
      {"legacy without data", kBbsDisk, {}, false, false},
      {"legacy path does not count its USB node", Path({BbsNode(2), UsbNode()}), {}, false, false},
  };
  for (const ClassCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // No configuration is stored in this test, as both answers come from the record alone.
    TestOption Option(Case.PathBytes, LOAD_OPTION_ACTIVE, Case.Optional);
    ASSERT_EQ(Option.Status, EFI_SUCCESS);
    EXPECT_EQ(IsUsbBootOption(&Option.Option), Case.Usb ? TRUE : FALSE);
    EXPECT_EQ(IsNetworkBootOption(&Option.Option), Case.Network ? TRUE : FALSE);
  }
}

} // namespace
