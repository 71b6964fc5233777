// The video BIOS version string: composed from the primary's option ROM in a legacy boot and from
// the managing graphics driver's component name in a UEFI boot, handed to the information-string
// service under index 24 once, when VBIOS_STRING_TRIGGER is installed.
#include "GraphicsDriverTest.h"

#include "display_check/DisplayCheckInternal.h"

namespace {

// Adds the recording string service to the simulated platform. A test sets the boot mode and adds
// its devices first, then runs to the trigger, and finally compares what the service recorded.
class VbiosVersionTest : public GraphicsDriverTest {
protected:
  void SetUp() override {
    GraphicsDriverTest::SetUp();
    ASSERT_EQ(InfoStrings.Install(gBS), EFI_SUCCESS);
  }
  // Boots to the trigger: the driver starts, the inventory is taken, the trigger is installed.
  void RunToTrigger() {
    // A failed ASSERT here returns from this helper only; the calling test carries on to its own
    // checks.
    ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
    BuildTable();
    InstallTrigger(VBIOS_STRING_TRIGGER_GUID);
  }
  // Returns the texts in the order the service recorded them, checking the index of each on the
  // way. Comparing the result with a one-element vector therefore also proves that exactly one
  // string was sent, and an empty string sent is distinct from nothing sent.
  std::vector<std::u16string> SentTexts() const {
    std::vector<std::u16string> Texts;
    for (const sim::InfoStringRecord &Record : InfoStrings.Strings()) {
      EXPECT_EQ(Record.Index, 24u);
      Texts.push_back(Record.Text);
    }
    return Texts;
  }
  sim::PlatformInfoStrings InfoStrings{Sim.Log};
};

// An option ROM of Size bytes (exactly: nothing lies beyond it) with Text at Offset.
std::vector<UINT8> RomWith(size_t Size, size_t Offset, const std::string &Text) {
  // The filler is blanks rather than zeros, because a zero byte ends the version text and would
  // hide how far the copy runs.
  std::vector<UINT8> Rom(Size, 0x20);
  Rom[0] = 0x55;
  Rom[1] = 0xAA;
  // Text that would run over the end is cut: at offset 0x200 in a ROM of 0x203 bytes only three
  // characters are written. Offset must not exceed Size, since the unsigned subtraction would
  // wrap.
  std::memcpy(Rom.data() + Offset, Text.data(), std::min(Text.size(), Size - Offset));
  return Rom;
}

// Expected is the whole string sent, vendor prefix included. The unnamed namespace keeps this type
// apart from the RomCase of the option-ROM walk tests.
struct RomCase {
  const char *Name;
  UINT16 Vendor;
  std::vector<UINT8> Rom;
  std::u16string Expected;
};

class RomVersionTest : public VbiosVersionTest, public ::testing::WithParamInterface<RomCase> {};

// The display is the only one added, and its ROM is handed over exactly as the case built it. One
// string is expected for every case, even where its text is empty.
TEST_P(RomVersionTest, LegacyBootReadsTheMarkersOfTheVendor) {
  const RomCase &Case = GetParam();
  PutBootMode(0);
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, Case.Vendor, 0x1111, {{2, 0}}, Case.Rom);
  RunToTrigger();
  EXPECT_EQ(SentTexts(), std::vector<std::u16string>{Case.Expected});
}

std::vector<UINT8> RomWithZeroInVersion() {
  std::vector<UINT8> Rom = RomWith(0x800, 0x100, "VBIOS 2130 PC 14.34");
  // The text starts at 0x100, "VBIOS " takes 6 bytes and "2130" takes 4, so the zero replaces the
  // blank at 0x10A.
  Rom[0x100 + 6 + 4] = 0; // the text ends after "2130"
  return Rom;
}

// Intel text is the prefix plus up to ten characters after the marker, so "2130 PC 14.34" is cut
// to "2130 PC 14"; with no marker found the prefix is sent alone. A marker may start at offset
// 4095 but not at 4096, though its text may run on past that window. For AMD the marker is copied
// too, and rank beats position: SWBRT wins although "ATI VER" comes earlier. SWBRT also contains
// "BR", so it has to be tried before BR. The '\0' is appended to a std::string so that it really
// lands in the ROM.
INSTANTIATE_TEST_SUITE_P(
    Markers, RomVersionTest,
    ::testing::Values(RomCase{.Name = "IntelVersionAfterVbios",
                              .Vendor = 0x8086,
                              .Rom = RomWith(0x1000, 0x200, "VBIOS 2130 PC 14.34"),
                              .Expected = u"INTEL(R) VBIOS 2130 PC 14"},
                      RomCase{.Name = "NvidiaTrailingBlankKept",
                              .Vendor = 0x10DE,
                              .Rom = RomWith(0x1000, 0x300, std::string("Version 86.04.1E.00.01 ") + '\0'),
                              .Expected = u"nVidia 86.04.1E.00.01 "},
                      RomCase{.Name = "AmdSwbrtWinsOverAtiVer",
                              .Vendor = 0x1002,
                              .Rom = RomWith(0x1000, 0x40, "ATI VER 113-C00000-000 ...... SWBRT123456789ABCDEF"),
                              .Expected = u"AMD SWBRT123456789"},
                      RomCase{.Name = "AmdBrWhenNoSwbrt",
                              .Vendor = 0x1002,
                              .Rom = RomWith(0x1000, 0x80, "xxBR1234567890ABC"),
                              .Expected = u"AMD BR123456789"},
                      RomCase{.Name = "AmdVerAfterTheOthers",
                              .Vendor = 0x1002,
                              .Rom = RomWith(0x1000, 0x90, "AMD VER 123456789012345678901234567890"),
                              .Expected = u"AMD AMD VER 123456789012345678901"},
                      RomCase{.Name = "MarkerAtTheLastOffsetSearched",
                              .Vendor = 0x8086,
                              .Rom = RomWith(0x2000, 4095, "VBIOS 1234567890"),
                              .Expected = u"INTEL(R) VBIOS 1234567890"},
                      RomCase{.Name = "MarkerBeyondTheWindow",
                              .Vendor = 0x8086,
                              .Rom = RomWith(0x2000, 4096, "VBIOS 1234567890"),
                              .Expected = u"INTEL(R) VBIOS "},
                      RomCase{.Name = "CopyStopsAtTheEndOfTheRom",
                              .Vendor = 0x8086,
                              .Rom = RomWith(0x208, 0x200, "VBIOS 21"),
                              .Expected = u"INTEL(R) VBIOS 21"},
                      RomCase{.Name = "MarkerCutByTheEndOfTheRom",
                              .Vendor = 0x8086,
                              .Rom = RomWith(0x203, 0x200, "VBI"),
                              .Expected = u"INTEL(R) VBIOS "},
                      RomCase{.Name = "ZeroByteEndsTheText",
                              .Vendor = 0x8086,
                              .Rom = RomWithZeroInVersion(),
                              .Expected = u"INTEL(R) VBIOS 2130"},
                      RomCase{.Name = "OtherVendorSendsEmptyText",
                              .Vendor = 0x1234,
                              .Rom = RomWith(0x1000, 0x200, "VBIOS 2130 PC 14.34"),
                              .Expected = u""}),
    CaseName);

// A missing ROM differs from a ROM without a marker: the same Intel vendor ID gives an empty text
// here, not the bare "INTEL(R) VBIOS " prefix.
TEST_F(VbiosVersionTest, LegacyBootWithoutRomSendsEmptyText) {
  PutBootMode(0);
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, 0x8086, 0x1111, {{2, 0}});
  RunToTrigger();
  EXPECT_EQ(SentTexts(), std::vector<std::u16string>{u""});
}

TEST_F(VbiosVersionTest, RunsOnceAndReportsItsProgress) {
  PutBootMode(2);
  // The ROM holds a valid Intel marker, so an empty text shows that this boot mode does not read
  // it.
  AddIntelIntegrated(RomWith(0x1000, 0x200, "VBIOS 2130 PC 14.34"));
  RunToTrigger();
  // The second installation must add neither another string nor another count of the two codes
  // below.
  InstallTrigger(VBIOS_STRING_TRIGGER_GUID);
  EXPECT_EQ(SentTexts(), std::vector<std::u16string>{u""}) << "boot mode 2 names no firmware";
  EXPECT_EQ(CountOf(0xF0F08318), 1u);
  EXPECT_EQ(CountOf(0xF0F09318), 1u);
}

TEST_F(VbiosVersionTest, WithoutTheStringServiceNothingIsSentAndTheHandlerEnds) {
  // The fixture's SetUp installed the service, so it is taken away again before the driver starts.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Sim.Boot().Protocols.HandlesWith(PLATFORM_INFO_STRING_PROTOCOL_GUID).at(0),
                                            &PLATFORM_INFO_STRING_PROTOCOL_GUID, &InfoStrings.Protocol),
            EFI_SUCCESS);
  PutBootMode(0);
  AddIntelIntegrated(RomWith(0x1000, 0x200, "VBIOS 2130 PC 14.34"));
  RunToTrigger();
  EXPECT_TRUE(InfoStrings.Strings().empty());
  // The code counted here still appears once, so the handler ran through to its end without the
  // service.
  EXPECT_EQ(CountOf(0xF0F09318), 1u);
}

TEST_F(VbiosVersionTest, NoTextBufferSendsNothingAndStillClosesTheEvent) {
  PutBootMode(0);
  AddIntelIntegrated(RomWith(0x1000, 0x200, "VBIOS 2130 PC 14.34"));
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  // The failure is armed only after the driver has started and the table is built, so that it hits
  // the handler's first allocation and not one of theirs.
  Sim.Memory.FailAllocation(1);
  InstallTrigger(VBIOS_STRING_TRIGGER_GUID);
  // Were the event still open after the failed run, this installation would run the handler again
  // and the count below would be 2.
  InstallTrigger(VBIOS_STRING_TRIGGER_GUID);
  EXPECT_TRUE(InfoStrings.Strings().empty());
  EXPECT_EQ(CountOf(0xF0F09318), 1u);
}

// UEFI boot: the name comes from whoever manages the primary's PCI I/O.
struct DriverNameCase {
  const char *Name;
  UINT16 Vendor;
  // When false, the name driver is installed but has no tie to the primary, so its names must not
  // be used.
  bool Managed;
  sim::GraphicsDriverNames Driver;
  std::u16string Expected;
};

class DriverNameTest : public VbiosVersionTest, public ::testing::WithParamInterface<DriverNameCase> {};

// The naming driver is installed after the table is built and before the trigger, so the name has
// to be looked up when the trigger fires.
TEST_P(DriverNameTest, UefiBootAsksTheManagingDriver) {
  const DriverNameCase &Case = GetParam();
  PutBootMode(1);
  AddHostBridge(INTEL);
  sim::PciFunction &Primary = AddDisplay(0, 2, 0, Case.Vendor, 0x1111, {{2, 0}});
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  sim::ComponentNameDriver Driver(Case.Driver);
  ASSERT_EQ(Driver.Install(gBS), EFI_SUCCESS);
  if (Case.Managed) {
    ASSERT_EQ(Driver.Manage(Primary.Handle, EFI_PCI_IO_PROTOCOL_GUID), EFI_SUCCESS);
  }
  InstallTrigger(VBIOS_STRING_TRIGGER_GUID);
  EXPECT_EQ(SentTexts(), std::vector<std::u16string>{Case.Expected});
  // If no name was asked for, the list is empty and this loop checks nothing; the text comparison
  // above covers that case.
  for (const std::string &Language : Driver.LanguagesAsked()) {
    EXPECT_EQ(Language, Case.Driver.SupportedLanguages) << "asked in its own list of languages";
  }
}

// For NVIDIA the text is "nVidia " plus the controller name, and the prefix remains when no driver
// manages the device. The Intel and AMD cases send the driver name without a prefix, and the Intel
// ones send an empty text when it can't be had. The limit of 119 characters includes the prefix: 7
// for "nVidia " leave 112 of the 200 letters.
INSTANTIATE_TEST_SUITE_P(
    Names, DriverNameTest,
    ::testing::Values(
        DriverNameCase{.Name = "NvidiaControllerName",
                       .Vendor = 0x10DE,
                       .Managed = true,
                       .Driver = {.DriverName = u"nVidia GOP Driver", .ControllerName = u"Example GOP"},
                       .Expected = u"nVidia Example GOP"},
        DriverNameCase{.Name = "IntelDriverName",
                       .Vendor = 0x8086,
                       .Managed = true,
                       .Driver = {.DriverName = u"Intel(R) GOP Driver [17.0.1071]", .ControllerName = u"UHD"},
                       .Expected = u"Intel(R) GOP Driver [17.0.1071]"},
        DriverNameCase{.Name = "OlderComponentNameProtocol",
                       .Vendor = 0x1002,
                       .Managed = true,
                       .Driver = {.DriverName = u"AMD GOP", .SupportedLanguages = "eng", .OlderProtocol = true},
                       .Expected = u"AMD GOP"},
        DriverNameCase{.Name = "NvidiaNotManaged",
                       .Vendor = 0x10DE,
                       .Managed = false,
                       .Driver = {.DriverName = u"x", .ControllerName = u"y"},
                       .Expected = u"nVidia "},
        DriverNameCase{.Name = "IntelNotManaged",
                       .Vendor = 0x8086,
                       .Managed = false,
                       .Driver = {.DriverName = u"x", .ControllerName = u"y"},
                       .Expected = u""},
        DriverNameCase{.Name = "DriverNameRefused",
                       .Vendor = 0x8086,
                       .Managed = true,
                       .Driver = {.DriverName = u"x", .DriverNameStatus = EFI_DEVICE_ERROR},
                       .Expected = u""},
        DriverNameCase{.Name = "LongNameCutAt119Characters",
                       .Vendor = 0x10DE,
                       .Managed = true,
                       .Driver = {.DriverName = u"x", .ControllerName = std::u16string(200, u'G')},
                       .Expected = u"nVidia " + std::u16string(112, u'G')}),
    CaseName);

// The walk over every handle, protocol and open entry gives back every list it was handed, whichever
// allocation fails on the way.
TEST_F(VbiosVersionTest, NameWalkFreesWhatItGetsOnEveryPath) {
  PutBootMode(1);
  AddHostBridge(INTEL);
  sim::PciFunction &Primary = AddDisplay(0, 2, 0, 0x10DE, 0x1111, {{2, 0}});
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  sim::ComponentNameDriver Driver({.DriverName = u"GOP", .ControllerName = u"Example GOP"});
  ASSERT_EQ(Driver.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(Driver.Manage(Primary.Handle, EFI_PCI_IO_PROTOCOL_GUID), EFI_SUCCESS);
  // The baseline is taken once the naming driver is in place, so what its set-up left allocated
  // does not count as a leak.
  const size_t Before = Sim.Memory.Outstanding().size();
  const unsigned long Start = Sim.Memory.AllocationCount();
  CHAR16 *Name = nullptr;
  // A run without failures counts the allocations the walk makes. Its own leaks would show as
  // well, because the baseline was taken before it and every later comparison would then be too
  // high.
  GetPrimaryControllerName(&Name);
  const unsigned long Allocations = Sim.Memory.AllocationCount() - Start;
  // Guards the loop below: with too few allocations it would pass while testing almost nothing.
  ASSERT_GT(Allocations, 2u);
  ASSERT_NE(Name, nullptr);
  // Each round fails a different allocation, counted from the moment it is armed: a walk that
  // makes five is repeated five times, failing the first, then the second, up to the fifth. Only
  // the number of outstanding allocations is checked, not the name a partly failed walk returns.
  for (unsigned long Nth = 1; Nth <= Allocations; Nth++) {
    Sim.Memory.FailAllocation(Nth);
    CHAR16 *Partial = nullptr;
    GetPrimaryControllerName(&Partial);
    // Zero disarms the failure, so it can't carry over into the check or the next round.
    Sim.Memory.FailAllocation(0);
    EXPECT_EQ(Sim.Memory.Outstanding().size(), Before) << "allocation " << Nth;
  }
}

} // namespace
