// The GOP driver started at End of DXE from the driver's own volume, the graphics NVS area handed
// to the ACPI region service, and the boot-phase hook with its video BIOS call and disconnect.
#include "GraphicsDriverTest.h"

#include "display_check/DisplayCheckInternal.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/uefi/LoadedImage.h"

namespace {

// The file names of the three GOP drivers on the volume. SetUp stores each image under its name
// through GuidOf, so a driver that asks for a different GUID finds no file and starts nothing.
const char *const AMD_GOP = "8B7C2CD8-818E-4973-B403-9AC0F2B81DC0";
const char *const NVIDIA_GOP = "D774CA0A-0612-47F6-A449-B937E3ADD2D6";
const char *const INTEL_GOP = "5138A715-F5F9-4381-A35F-9BE54BC70028";

// What a started GOP image saw of itself.
struct GopStart {
  std::string Image;
  EFI_HANDLE Device;
  std::vector<UINT8> FilePath;
};
// Kept at namespace scope because an image entry point is a plain function that receives no
// fixture pointer. These globals outlive a test, so SetUp clears them.
std::vector<GopStart> gGopStarts;
// The status that the fake GOP images return from their entry point. A test sets it to an error to
// play a driver that loads but fails to start.
EFI_STATUS gGopAnswer = EFI_SUCCESS;

// The body is shared, but each value of Which gives its own function address, so an image tells
// which of the three it is without any passed context: 0 is "amd", 1 is "nvidia", anything else is
// "intel".
template <int Which> EFI_STATUS EFIAPI GopEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Interface = nullptr;
  (void)SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  // 24 bytes cover a firmware file node (4-byte header and 16-byte GUID) followed by the 4-byte
  // end node. They are copied so that the checks after the event don't depend on the image's path
  // still being there.
  const auto *Path = reinterpret_cast<const UINT8 *>(Loaded->FilePath);
  gGopStarts.push_back({Which == 0   ? "amd"
                        : Which == 1 ? "nvidia"
                                     : "intel",
                        Loaded->DeviceHandle, std::vector<UINT8>(Path, Path + 24)});
  // The start has been recorded by now, so a failing image still shows up in Started().
  return gGopAnswer;
}

int gIntelGopStartedSignals = 0;
// The notify function for INTEL_GOP_STARTED_GUID. It has to be a free function with the EFI
// signature, which is why the count is a global too.
VOID EFIAPI CountIntelGopStarted(EFI_EVENT, VOID *) { gIntelGopStartedSignals++; }

// Puts three fake GOP drivers on the volume and records which of them run. SetUp does not start
// the driver under test, because each test must first choose boot mode, PCDs and devices.
class GopDriverLoadTest : public GraphicsDriverTest {
protected:
  void SetUp() override {
    // Must come first: it installs the volume and the simulated boot services that the rest of
    // this method uses.
    GraphicsDriverTest::SetUp();
    gGopStarts.clear();
    gGopAnswer = EFI_SUCCESS;
    gIntelGopStartedSignals = 0;
    AddGop<0>(AMD_GOP, "amd");
    AddGop<1>(NVIDIA_GOP, "nvidia");
    AddGop<2>(INTEL_GOP, "intel");
    EFI_EVENT Event = nullptr;
    VOID *Registration = nullptr;
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountIntelGopStarted, nullptr, &Event), EFI_SUCCESS);
    // The event fires when an interface with this GUID is installed. Registering before the driver
    // starts means that no installation can be missed, so a count of 0 really means that none took
    // place.
    ASSERT_EQ(gBS->RegisterProtocolNotify(&INTEL_GOP_STARTED_GUID, Event, &Registration), EFI_SUCCESS);
  }
  // Makes one GOP driver available in both places a load needs: as an image definition with an
  // entry point to run, and as a driver file on the volume. Both carry the same bytes, and these
  // differ between the three drivers.
  template <int Which> void AddGop(const char *File, const char *Name) {
    // The bytes are the name without its terminator, so "amd" gives a three-byte file.
    std::vector<UINT8> Bytes(Name, Name + std::strlen(Name));
    sim::ImageDefinition Gop;
    // Widens the name character by character, which is enough for plain ASCII: "amd" becomes
    // u"amdGop.efi".
    Gop.Name = std::u16string(Name, Name + std::strlen(Name)) + u"Gop.efi";
    Gop.Entry = GopEntry<Which>;
    Gop.Bytes = Bytes;
    Sim.RegisterImage(std::move(Gop));
    Volume.AddDriverFile(GuidOf(File), Bytes);
  }
  // Returns the names in the order of the starts and keeps duplicates, so comparing with a
  // one-element list also proves that the driver was not started twice.
  std::vector<std::string> Started() const {
    std::vector<std::string> Names;
    for (const GopStart &Start : gGopStarts) {
      Names.push_back(Start.Image);
    }
    return Names;
  }
  // The point at which the driver chooses and starts a GOP image. Call it after BuildTable, since
  // the choice depends on the primary display's record in the table.
  void EndOfDxe() { Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID); }
};

// One row of the choice table. Vendor is the PCI vendor of the sole display, the two Skip flags
// become platform PCDs, and an empty Started list means that no GOP image may run.
struct GopCase {
  const char *Name;
  UINT16 Vendor;
  bool AddInCard;
  bool SkipAmd;
  bool SkipNvidia;
  std::vector<std::string> Started;
};

class GopChoiceTest : public GopDriverLoadTest, public ::testing::WithParamInterface<GopCase> {};

// Runs the whole path for one display: settings, driver start, table, then End of DXE. The display
// sits at 00:02.0 in each case, so the outcome can depend on just the vendor, the add-in mark and
// the skip settings.
TEST_P(GopChoiceTest, PrimaryVendorAndPlatformPickTheDriver) {
  const GopCase &Case = GetParam();
  // Replaces the false defaults from the base SetUp, and does so before the driver starts.
  Sim.Pcds.DefineBool(nullptr, SKIP_AMD_GOP_DRIVER_TOKEN, Case.SkipAmd);
  Sim.Pcds.DefineBool(nullptr, SKIP_NVIDIA_GOP_DRIVER_TOKEN, Case.SkipNvidia);
  PutBootMode(1);
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, Case.Vendor, 0x1111, {{2, 0}});
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  UINTN Index = 0;
  // Looks up which record the driver regards as primary, since that is the one whose add-in mark
  // counts. Without it the next line would have no valid index, hence the fatal assertion.
  ASSERT_EQ(FindPrimaryRecord(Table(), &Index), EFI_SUCCESS);
  Table()->Records[Index].AddInCard = Case.AddInCard ? 1 : 0; // as the platform's marker sets it
  EndOfDxe();
  EXPECT_EQ(Started(), Case.Started);
  // Started is never compared with this count directly: an AMD or NVIDIA image that runs must
  // leave it at 0, and an Intel image must raise it to exactly 1.
  EXPECT_EQ(gIntelGopStartedSignals, Case.Vendor == 0x8086 ? 1 : 0);
  for (const GopStart &Start : gGopStarts) {
    EXPECT_EQ(Start.Device, Volume.Handle()) << "started from the driver's own volume";
    // The path begins at the file node, because the volume itself is already named by the device
    // handle checked above.
    EXPECT_EQ(Start.FilePath[0], MEDIA_DEVICE_PATH);
    EXPECT_EQ(Start.FilePath[1], MEDIA_PIWG_FW_FILE_DP);
  }
  EXPECT_EQ(CountOf(0xF0F08309), 1u);
  // Both codes are expected in each case, including those where no image starts: skipping a driver
  // is a normal end of the step, not an abort.
  EXPECT_EQ(CountOf(0xF0F09309), 1u);
}

// Each skip setting affects its own vendor. OnboardNvidia has SkipAmd set and still starts
// "nvidia", while AmdSkippedByPlatform starts nothing. Intel ignores both settings and the add-in
// mark, which would stop an AMD card, and vendor 0x1234 has no driver at all.
INSTANTIATE_TEST_SUITE_P(Drivers, GopChoiceTest,
                         ::testing::Values(GopCase{.Name = "OnboardAmd",
                                                   .Vendor = 0x1002,
                                                   .AddInCard = false,
                                                   .SkipAmd = false,
                                                   .SkipNvidia = false,
                                                   .Started = {"amd"}},
                                           GopCase{.Name = "AmdSkippedByPlatform",
                                                   .Vendor = 0x1002,
                                                   .AddInCard = false,
                                                   .SkipAmd = true,
                                                   .SkipNvidia = false,
                                                   .Started = {}},
                                           GopCase{.Name = "AmdAddInCard",
                                                   .Vendor = 0x1002,
                                                   .AddInCard = true,
                                                   .SkipAmd = false,
                                                   .SkipNvidia = false,
                                                   .Started = {}},
                                           GopCase{.Name = "OnboardNvidia",
                                                   .Vendor = 0x10DE,
                                                   .AddInCard = false,
                                                   .SkipAmd = true,
                                                   .SkipNvidia = false,
                                                   .Started = {"nvidia"}},
                                           GopCase{.Name = "NvidiaSkippedByPlatform",
                                                   .Vendor = 0x10DE,
                                                   .AddInCard = false,
                                                   .SkipAmd = false,
                                                   .SkipNvidia = true,
                                                   .Started = {}},
                                           GopCase{.Name = "IntelEvenAsAddInCard",
                                                   .Vendor = 0x8086,
                                                   .AddInCard = true,
                                                   .SkipAmd = true,
                                                   .SkipNvidia = true,
                                                   .Started = {"intel"}},
                                           GopCase{.Name = "OtherVendor",
                                                   .Vendor = 0x1234,
                                                   .AddInCard = false,
                                                   .SkipAmd = false,
                                                   .SkipNvidia = false,
                                                   .Started = {}}),
                         CaseName);

// The image runs and is recorded, but its error status must keep the driver from installing
// INTEL_GOP_STARTED_GUID, so whoever waits for that GUID is not told of a GOP that isn't there.
TEST_F(GopDriverLoadTest, FailedIntelStartSignalsNothing) {
  gGopAnswer = EFI_DEVICE_ERROR;
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  EndOfDxe();
  EXPECT_EQ(Started(), std::vector<std::string>{"intel"});
  EXPECT_EQ(gIntelGopStartedSignals, 0);
}

TEST_F(GopDriverLoadTest, MissingDriverFileStartsNothing) {
  // Takes away the file that SetUp stored, leaving the other two; neither may be started in its
  // place.
  Volume.RemoveFile(GuidOf(INTEL_GOP));
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  EndOfDxe();
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(gIntelGopStartedSignals, 0);
  // A missing file is traced and the step still runs to its end code.
  EXPECT_EQ(CountOf(0xF0F09309), 1u);
  EXPECT_GE(Sim.Log.Find("Trace", "LoadGopDriver: EFI_NOT_FOUND"), 0) << Sim.Log.Dump();
}

// Calls LoadFirmwareDriver directly to see the status that it hands back. End of DXE is not
// signalled here, so nothing else tries to load a GOP image.
TEST_F(GopDriverLoadTest, RefusedLoadIsReturned) {
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  // Set after the driver itself has been loaded, because that load goes through LoadImage as well
  // and would use up the failure.
  Sim.Boot().Images.FailNextLoad(EFI_SECURITY_VIOLATION);
  const EFI_GUID Intel = GuidOf(INTEL_GOP);
  EXPECT_EQ(LoadFirmwareDriver(&Intel), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LoadFirmwareDriver(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Started().empty());
}

// With boot mode 0 not even the begin code appears. That separates this case from one where the
// step runs and picks no driver, which still reports both codes.
TEST_F(GopDriverLoadTest, NotArmedOutsideAUefiBoot) {
  PutBootMode(0);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  EndOfDxe();
  EXPECT_TRUE(Started().empty());
  EXPECT_FALSE(Reported(0xF0F08309));
}

// The step begins, fails to find a primary record and leaves early. The begin code without the end
// code is thus the expected trace of this path, unlike a missing driver file, which reaches the
// end code.
TEST_F(GopDriverLoadTest, NoPrimaryEndsWithoutTheEndCode) {
  PutBootMode(1);
  AddHostBridge(INTEL);
  AddDisplay(2, 0, 0, 0x10DE, 0x2000, {{0x1C, 0}, {0, 0}}); // an add-in card only: no primary
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  EndOfDxe();
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(CountOf(0xF0F08309), 1u);
  EXPECT_FALSE(Reported(0xF0F09309));
  EXPECT_GE(Sim.Log.Find("Trace", "FindPrimaryRecord"), 0);
}

// ---------------------------------------------------------------------------------------------

class GfxNvsAreaTest : public GraphicsDriverTest {
protected:
  // Gathers the area from each handle that carries the protocol. A plain locate call would give
  // just one of them, and the tests need to see how many were installed.
  std::vector<GfxNvsArea *> Areas() {
    std::vector<GfxNvsArea *> Found;
    for (EFI_HANDLE Handle : Sim.Boot().Protocols.HandlesWith(GFX_NVS_AREA_PROTOCOL_GUID)) {
      Found.push_back(static_cast<GfxNvsArea *>(Sim.Boot().Protocols.Interface(Handle, GFX_NVS_AREA_PROTOCOL_GUID)));
    }
    return Found;
  }
  sim::AcpiRegionPublisher Regions{Sim.Log};
};

TEST_F(GfxNvsAreaTest, EveryPublisherInstallationGetsAZeroedAreaBelowFourGiB) {
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  ASSERT_EQ(Regions.Install(gBS), EFI_SUCCESS);
  // A second installation must give a second area of its own, not publish the first one again.
  ASSERT_EQ(Regions.Install(gBS), EFI_SUCCESS);
  const auto Published = Areas();
  ASSERT_EQ(Published.size(), 2u);
  ASSERT_EQ(Regions.Regions().size(), 2u);
  EXPECT_NE(Published[0], Published[1]);
  // Pairs the areas with the published regions by index, so it relies on both lists being in
  // installation order.
  for (size_t Index = 0; Index < 2; Index++) {
    const auto Address = reinterpret_cast<UINTN>(Published[Index]);
    // Checks the last byte of the page, not just its start. A page at 0xFFFFF000 ends at
    // 0xFFFFFFFF and still passes; the next page up would not.
    EXPECT_LE(Address + EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
    EXPECT_EQ(std::vector<UINT8>(Published[Index]->Bytes, Published[Index]->Bytes + 657), std::vector<UINT8>(657, 0));
    // On a little-endian machine the lowest byte, 0x4B or 'K', comes first in memory, which gives
    // the text order in the note on this line.
    EXPECT_EQ(Regions.Regions()[Index].Signature, 0x4647584Bu); // "KXGF"
    EXPECT_EQ(Regions.Regions()[Index].Address, Address);
    EXPECT_EQ(Regions.Regions()[Index].Length, 657u);
  }
  bool NvsPages = false;
  for (const sim::Allocation &Block : Sim.Memory.Outstanding()) {
    // Looks for a single page of ACPI NVS memory. Block.Pages separates page allocations from
    // pool, so a pool buffer of the same type and size would not count.
    NvsPages = NvsPages || (Block.Pages && Block.Type == EfiACPIMemoryNVS && Block.Size == EFI_PAGE_SIZE);
  }
  EXPECT_TRUE(NvsPages);
  EXPECT_EQ(CountOf(0xF0F08308), 2u);
  EXPECT_EQ(CountOf(0xF0F09308), 2u);
}

TEST_F(GfxNvsAreaTest, NoPageMeansNoAreaAndNoPublication) {
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  // Armed after the driver has started, so that allocations made during its start can't use up the
  // failure.
  Sim.Memory.FailAllocation(1);
  // The publisher's own installation still succeeds: the failed allocation stays inside the
  // driver's notification, which publishes nothing but does report its end code.
  ASSERT_EQ(Regions.Install(gBS), EFI_SUCCESS);
  EXPECT_TRUE(Areas().empty());
  EXPECT_TRUE(Regions.Regions().empty());
  EXPECT_EQ(CountOf(0xF0F09308), 1u);
}

// ---------------------------------------------------------------------------------------------

struct HookCase {
  const char *Name;
  UINT16 HostVendor;
  UINT8 BootMode;
  UINT16 PrimaryVendor;
  // The raw byte stored in the NVS area, not a flag: the value 2 is a case of its own and must not
  // count as enabled.
  UINT8 Enable;
  UINT32 Phase;
  size_t Int86Calls;
  // The expected number of disconnects of the primary display's own handle.
  size_t Disconnects;
};

// Adds the phase callbacks and the legacy BIOS service to the region publisher. None of the three
// is installed by the fixture, so each test decides what is present and when.
class BootPhaseHookTest : public GraphicsDriverTest, public ::testing::WithParamInterface<HookCase> {
protected:
  // The log holds the controller as hex text of its handle, so the handle is turned into the same
  // text and compared. Disconnects of other controllers are left out of the count.
  size_t Disconnects(EFI_HANDLE Controller) const {
    size_t Count = 0;
    for (const auto &Entry : Sim.Log.OfKind("DisconnectController")) {
      Count += Entry.Detail == sim::HexText(reinterpret_cast<UINTN>(Controller)) ? 1 : 0;
    }
    return Count;
  }
  sim::AcpiRegionPublisher Regions{Sim.Log};
  sim::BootPhaseCallbacks Phases;
  sim::LegacyBiosService LegacyBios{Sim.Log};
};

// The hook needs all of its conditions together: an Intel host bridge, an enable byte of exactly
// 1, and phase 0 or 1. Boot mode then decides the action: a video BIOS call in mode 0 for the
// NVIDIA primary, a disconnect in mode 1, nothing in mode 2.
TEST_P(BootPhaseHookTest, ActsOnlyWhenEnabledInPhaseZeroOrOne) {
  const HookCase &Case = GetParam();
  PutBootMode(Case.BootMode);
  AddHostBridge(Case.HostVendor);
  sim::PciFunction &Primary = AddDisplay(0, 2, 0, Case.PrimaryVendor, 0x1111, {{2, 0}});
  ASSERT_EQ(Phases.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(LegacyBios.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  ASSERT_EQ(Regions.Install(gBS), EFI_SUCCESS);
  BuildTable();
  // The area exists because Regions.Install above made the running driver publish one; with those
  // two steps swapped or left out there may be nothing to find. It starts zeroed, so the hook is
  // off until the byte is set.
  auto *Nvs = LocateService<GfxNvsArea>();
  ASSERT_NE(Nvs, nullptr);
  Nvs->Bytes[GFX_NVS_LEGACY_HOOK_ENABLE] = Case.Enable; // as the ACPI code or setup would
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  InstallTrigger(LEGACY_HOOK_TRIGGER_GUID);
  // Fatal on purpose: with no callback registered, Enter would do nothing and the cases that
  // expect zero calls and zero disconnects would pass without testing anything.
  ASSERT_EQ(Phases.Callbacks().size(), 1u);
  Phases.Enter(Case.Phase);
  ASSERT_EQ(LegacyBios.Calls().size(), Case.Int86Calls);
  for (const sim::Int86Call &Call : LegacyBios.Calls()) {
    EXPECT_EQ(Call.Interrupt, 0x10);
    EXPECT_EQ(Call.Registers.EAX, 0x4F14u);
    EXPECT_EQ(Call.Registers.EBX, 0x0695u);
    EXPECT_EQ(Call.Registers.ECX, 0u);
    // Joined with OR, the registers give 0 just when each of them is 0.
    EXPECT_EQ(Call.Registers.EDX | Call.Registers.ESI | Call.Registers.EDI | Call.Registers.EBP, 0u);
    EXPECT_EQ(Call.Registers.ES | Call.Registers.DS, 0u);
  }
  EXPECT_EQ(Disconnects(Primary.Handle), Case.Disconnects);
}

// The cases start from a combination that acts and change what should stop it.
// LegacyNvidiaPhaseOne makes one call; the same row with Enable 0, or with host vendor 0x1022,
// makes none. UefiPhaseZeroDisconnects disconnects once; the same row in phase 2 does not.
INSTANTIATE_TEST_SUITE_P(Hooks, BootPhaseHookTest,
                         ::testing::Values(HookCase{.Name = "LegacyNvidiaPhaseOne",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 0,
                                                    .PrimaryVendor = 0x10DE,
                                                    .Enable = 1,
                                                    .Phase = 1,
                                                    .Int86Calls = 1,
                                                    .Disconnects = 0},
                                           HookCase{.Name = "LegacyIntelNoCall",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 0,
                                                    .PrimaryVendor = 0x8086,
                                                    .Enable = 1,
                                                    .Phase = 0,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 0},
                                           HookCase{.Name = "UefiPhaseZeroDisconnects",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 1,
                                                    .PrimaryVendor = 0x8086,
                                                    .Enable = 1,
                                                    .Phase = 0,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 1},
                                           HookCase{.Name = "PhaseTwo",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 1,
                                                    .PrimaryVendor = 0x8086,
                                                    .Enable = 1,
                                                    .Phase = 2,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 0},
                                           HookCase{.Name = "NotEnabled",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 0,
                                                    .PrimaryVendor = 0x10DE,
                                                    .Enable = 0,
                                                    .Phase = 1,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 0},
                                           HookCase{.Name = "EnableOtherThanOne",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 1,
                                                    .PrimaryVendor = 0x8086,
                                                    .Enable = 2,
                                                    .Phase = 1,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 0},
                                           HookCase{.Name = "NonIntelHostNeverReadsTheByte",
                                                    .HostVendor = 0x1022,
                                                    .BootMode = 0,
                                                    .PrimaryVendor = 0x10DE,
                                                    .Enable = 1,
                                                    .Phase = 1,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 0},
                                           HookCase{.Name = "BootModeTwo",
                                                    .HostVendor = 0x8086,
                                                    .BootMode = 2,
                                                    .PrimaryVendor = 0x10DE,
                                                    .Enable = 1,
                                                    .Phase = 0,
                                                    .Int86Calls = 0,
                                                    .Disconnects = 0}),
                         CaseName);

// The enable byte, boot mode 1 and phase 0 would lead to a disconnect if there were a primary
// display. The add-in card must not be taken as a substitute.
TEST_F(BootPhaseHookTest, WithoutAPrimaryTheHookDoesNothing) {
  PutBootMode(1);
  AddHostBridge(INTEL);
  AddDisplay(2, 0, 0, 0x10DE, 0x2000, {{0x1C, 0}, {0, 0}}); // add-in only
  ASSERT_EQ(Phases.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  ASSERT_EQ(Regions.Install(gBS), EFI_SUCCESS);
  BuildTable();
  LocateService<GfxNvsArea>()->Bytes[GFX_NVS_LEGACY_HOOK_ENABLE] = 1;
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  InstallTrigger(LEGACY_HOOK_TRIGGER_GUID);
  Phases.Enter(0);
  // Looks at the whole log rather than one handle, so a disconnect of any controller fails the
  // test.
  EXPECT_TRUE(Sim.Log.OfKind("DisconnectController").empty());
}

// Installing the trigger again must not register a second callback, or each boot phase would be
// handled twice. It also shows that this trigger alone is enough to register the callback.
TEST_F(BootPhaseHookTest, TriggersRunOnce) {
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(Phases.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
  EXPECT_EQ(Phases.Callbacks().size(), 1u);
}

} // namespace
