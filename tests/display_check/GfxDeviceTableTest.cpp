// The graphics inventory as other components see it: the table's bytes for a few machines, the
// primary choice, the hiding of distant add-in ROMs, what the SMM handler and the NVS area get,
// and the End-of-DXE and ReadyToBoot follow-ups.
#include <gtest/gtest.h>

#include "DisplayDriverTest.h"
#include "display_check/DisplayCheckInternal.h"
#include "platform/lib/Globals.h"
#include "platform/pi/Pcd.h"

namespace {

constexpr UINT8 LEGACY = 0x00;
constexpr UINT8 EFI = 0x03;

// A record's bytes written from the layout the table's readers rely on, field by field at its
// byte offset, so a layout mistake in the driver's declaration shows as a difference here.
struct ExpectedRecord {
  std::vector<UINT8> Bytes = std::vector<UINT8>(122, 0);
  ExpectedRecord &Put(size_t Offset, UINT64 Value, size_t Width) {
    for (size_t Index = 0; Index < Width; Index++) {
      Bytes.at(Offset + Index) = static_cast<UINT8>(Value >> (8 * Index));
    }
    return *this;
  }
};

std::vector<UINT8> RecordAt(const std::vector<UINT8> &Table, size_t Index) {
  return std::vector<UINT8>(Table.begin() + 2 + 122 * Index, Table.begin() + 2 + 122 * (Index + 1));
}

std::vector<UINT8> Concat(std::vector<UINT8> First, const std::vector<UINT8> &Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

class GfxDeviceTableTest : public DisplayDriverTest {
protected:
  void SetUp() override {
    DisplayDriverTest::SetUp();
    InstallStatusCodes();
  }
  void Start() { ASSERT_EQ(StartDriver(), EFI_SUCCESS); }

  // The fields every recorded function has, from the simulated function itself.
  ExpectedRecord Common(const sim::PciFunction &Function, UINT8 Location) {
    ExpectedRecord Record;
    Record.Put(0, 1, 1)
        .Put(2, Function.Read16(0), 2)
        .Put(4, Function.Read16(2), 2)
        .Put(6, Function.Bus, 1)
        .Put(7, Function.Device, 1)
        .Put(8, Function.Function, 1)
        .Put(14, reinterpret_cast<UINTN>(Function.Handle), 8)
        .Put(22, reinterpret_cast<UINTN>(Function.Protocol.RomImage), 8)
        .Put(30, Function.Protocol.RomSize, 8)
        .Put(38, Location, 1)
        .Put(42, 0xFF, 8)
        .Put(50, 0xFF, 1)
        .Put(51, 0xFF, 1)
        .Put(60,
             0xF0000000ull + (UINT64(Function.Bus) << 20) + (UINT64(Function.Device) << 15) +
                 (UINT64(Function.Function) << 12),
             8)
        .Put(68, reinterpret_cast<UINTN>(&Function.Protocol), 8)
        .Put(76, Function.Path.empty() ? 0 : reinterpret_cast<UINTN>(Function.Path.data()), 8)
        .Put(84, reinterpret_cast<UINTN>(OUTPUT_NODE_PATH), 8)
        .Put(121, 0xFF, 1);
    return Record;
  }
  sim::PciFunction &AddRootPort(UINT8 Device, UINT8 Function, UINT8 PortNumber) {
    sim::PciFunction &Port = Pci.Add(0, Device, Function, INTEL, 0xA110, 0x06, 0x04);
    Port.Write32(0x4C, static_cast<UINT32>(PortNumber) << 24);
    return Port;
  }
};

TEST_F(GfxDeviceTableTest, AnOnboardIntelControllerOnAnIntelHost) {
  AddHostBridge(INTEL);
  sim::PciFunction &Igd =
      AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}}, sim::OptionRomImage(INTEL, 0x9A49, LEGACY, 64, true));
  Start();
  BuildTable();

  std::vector<UINT8> Bytes = TableBytes();
  ASSERT_EQ(Bytes.size(), 612u);
  EXPECT_EQ(Bytes[0], 1) << "IntelHost";
  EXPECT_EQ(Bytes[1], 0) << "OtherHost";
  ExpectedRecord Expected = Common(Igd, 0x00);
  Expected
      .Put(1, 1, 1)       // primary: the first on-board controller
      .Put(13, 0x2C, 1)   // Intel's vendor configuration offset
      .Put(40, 0x0118, 2) // and vendor parameter
      .Put(100, 1, 1)     // a legacy image
      .Put(101, 64 * 512, 8);
  EXPECT_EQ(RecordAt(Bytes, 0), Expected.Bytes);
  for (size_t Empty = 1; Empty < 5; Empty++) {
    EXPECT_EQ(RecordAt(Bytes, Empty), std::vector<UINT8>(122, 0)) << "slot " << Empty;
  }
}

// The add-in card comes first in handle order; the on-board controller is still the primary.
// The add-in sits behind root port 00:1C.4, whose Link Capabilities give port number 5, and its
// PCI Express capability reports LTR supported and enabled.
TEST_F(GfxDeviceTableTest, AnAddInCardBehindANumberedRootPortAndAnOnboardPrimary) {
  AddHostBridge(INTEL);
  AddRootPort(0x1C, 4, 5);
  std::vector<UINT8> Hybrid =
      Concat(sim::OptionRomImage(AMD, 0x73BF, LEGACY, 8, false), sim::OptionRomImage(AMD, 0x73BF, EFI, 16, true));
  sim::PciFunction &Card = AddDisplay(1, 0, 0, AMD, 0x73BF, {{0x1C, 4}, {0, 0}}, Hybrid);
  std::vector<UINT8> Express(0x3A, 0);
  Express[0x24 - 2 + 1] = 0x08;           // Device Capabilities 2, bit 11
  Express[0x28 - 2 + 1] = 0x04;           // Device Control 2, bit 10
  Card.AddCapability(0x50, 0x05, {0, 0}); // MSI first, so the walk follows a link
  Card.AddCapability(0x60, 0x10, Express);
  sim::PciFunction &Igd = AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}});
  Start();
  BuildTable();

  std::vector<UINT8> Bytes = TableBytes();
  ExpectedRecord AddIn = Common(Card, 0xFF);
  AddIn.Put(13, 0x4C, 1)
      .Put(40, 0x0123, 2)
      .Put(42, 4, 8) // port number 5, counted from 0
      .Put(50, 0x1C, 1)
      .Put(51, 4, 1)
      .Put(52, 0xF00E4000, 8)
      .Put(100, 1, 1)
      .Put(101, 8 * 512, 8)
      .Put(109, 1, 1)
      .Put(110, 16 * 512, 8)
      .Put(118, 1, 1)
      .Put(119, 1, 1)
      .Put(120, 1, 1);
  EXPECT_EQ(RecordAt(Bytes, 0), AddIn.Bytes);
  ExpectedRecord Onboard = Common(Igd, 0x00);
  Onboard.Put(1, 1, 1).Put(13, 0x2C, 1).Put(40, 0x0118, 2);
  EXPECT_EQ(RecordAt(Bytes, 1), Onboard.Bytes);
}

TEST_F(GfxDeviceTableTest, OnlyAddInCardsMeansNoPrimary) {
  AddHostBridge(INTEL);
  AddRootPort(0x01, 0, 1);
  AddRootPort(0x1D, 0, 9);
  AddDisplay(1, 0, 0, NVIDIA, 0x2204, {{0x01, 0}, {0, 0}});
  AddDisplay(2, 0, 0, AMD, 0x73BF, {{0x1D, 0}, {0, 0}});
  Start();
  BuildTable();
  GfxDeviceTable *Inventory = Table();
  ASSERT_NE(Inventory, nullptr);
  EXPECT_EQ(Inventory->Records[0].Primary, 0);
  EXPECT_EQ(Inventory->Records[1].Primary, 0);
  EXPECT_EQ(+Inventory->Records[0].RootPortIndex, 0xFFu) << "00:01.0 is not one of the numbered root ports";
  EXPECT_EQ(+Inventory->Records[1].RootPortIndex, 8u);
  UINTN Index = 0;
  EXPECT_EQ(FindPrimaryRecord(Inventory, &Index), EFI_INVALID_PARAMETER);
}

// Four PCI nodes: a card down a switch. Unless it is the platform's own GPU, its option ROM is
// withheld from the table and from its PCI I/O instance.
struct DistantCase {
  const char *Name;
  bool PlatformGpu;
  UINT8 Location;
  bool RomKept;
  UINT8 PlatformGpuFlag;
};

class DistantAddInTest : public GfxDeviceTableTest, public ::testing::WithParamInterface<DistantCase> {};

TEST_P(DistantAddInTest, ADistantCardsRomIsHiddenUnlessItIsThePlatformsGpu) {
  const DistantCase &Case = GetParam();
  Sim.Pcds.Define32(&PLATFORM_PCD_TOKEN_SPACE_GUID, PLATFORM_GPU_ID_TOKEN,
                    Case.PlatformGpu ? (0x2204u << 16 | NVIDIA) : (0x1111u << 16 | 0x1234));
  Sim.Pcds.DefineBool(&PLATFORM_PCD_TOKEN_SPACE_GUID, PLATFORM_GPU_FLAG_TOKEN, true);
  AddHostBridge(INTEL);
  AddRootPort(0x1C, 0, 1);
  sim::PciFunction &Card = AddDisplay(4, 0, 0, NVIDIA, 0x2204, {{0x1C, 0}, {0, 0}, {1, 0}, {0, 0}},
                                      sim::OptionRomImage(NVIDIA, 0x2204, EFI, 4, true));
  Start();
  BuildTable();
  const GfxDeviceRecord &Record = Table()->Records[0];
  EXPECT_EQ(Record.Location, Case.Location);
  EXPECT_EQ(Record.PlatformGpuFlag, Case.PlatformGpuFlag);
  EXPECT_EQ(Record.HasEfiImage, 1) << "the walk ran before the ROM was hidden";
  EXPECT_EQ(Record.RomImage != 0, Case.RomKept);
  EXPECT_EQ(Record.RomSize != 0, Case.RomKept);
  EXPECT_EQ(Card.Protocol.RomImage != nullptr, Case.RomKept);
  EXPECT_EQ(Card.Protocol.RomSize != 0, Case.RomKept);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DistantAddInTest,
    ::testing::Values(
        DistantCase{
            .Name = "OtherCard", .PlatformGpu = false, .Location = 0xEF, .RomKept = false, .PlatformGpuFlag = 0xFF},
        DistantCase{
            .Name = "PlatformGpu", .PlatformGpu = true, .Location = 0xFF, .RomKept = true, .PlatformGpuFlag = 1}),
    CaseName);

// On a host bridge of another vendor both kinds of record take the root-port fields from the
// first PCI node, and no Link Capabilities register is read.
TEST_F(GfxDeviceTableTest, ANonIntelHostTakesRootPortFieldsFromTheFirstNode) {
  AddHostBridge(0x1022);
  AddRootPort(0x1C, 4, 5);
  AddDisplay(0, 1, 0, AMD, 0x1638, {{1, 0}});
  AddDisplay(1, 0, 0, NVIDIA, 0x2204, {{0x1C, 4}, {0, 0}});
  Start();
  BuildTable();
  GfxDeviceTable *Inventory = Table();
  EXPECT_EQ(Inventory->IntelHost, 0);
  EXPECT_EQ(Inventory->OtherHost, 1);
  EXPECT_EQ(Inventory->Records[0].RootPortDevice, 1);
  EXPECT_EQ(Inventory->Records[0].RootPortFunction, 0);
  EXPECT_EQ(+Inventory->Records[0].RootPortConfigBase, 0xF0008000u);
  EXPECT_EQ(+Inventory->Records[0].RootPortIndex, 0xFFu);
  EXPECT_EQ(Inventory->Records[1].RootPortDevice, 0x1C);
  EXPECT_EQ(Inventory->Records[1].RootPortFunction, 4);
  EXPECT_EQ(+Inventory->Records[1].RootPortIndex, 0xFFu);
  EXPECT_EQ(Inventory->Records[0].Primary, 1);
}

TEST_F(GfxDeviceTableTest, MoreDisplayControllersThanTheTableHoldsKeepsTheFirstFive) {
  AddHostBridge(INTEL);
  for (UINT8 Device = 1; Device <= 6; Device++) {
    AddDisplay(0, Device, 0, AMD, static_cast<UINT16>(0x7300 + Device), {{Device, 0}});
  }
  Pci.Add(0, 7, 0, INTEL, 0x1111, 0x0C, 0x03); // a USB controller is no display
  Start();
  BuildTable();
  GfxDeviceTable *Inventory = Table();
  for (UINTN Index = 0; Index < 5; Index++) {
    EXPECT_EQ(Inventory->Records[Index].DeviceId, 0x7301 + Index);
  }
  EXPECT_EQ(Inventory->Records[0].Primary, 1);
  EXPECT_EQ(Inventory->Records[1].Primary, 0);
}

// A function whose configuration cannot be read is skipped without a record.
TEST_F(GfxDeviceTableTest, AnUnreadableFunctionIsSkipped) {
  AddHostBridge(INTEL);
  AddDisplay(0, 1, 0, AMD, 0x1111, {{1, 0}}).FailConfigReads = true;
  AddDisplay(0, 2, 0, INTEL, 0x2222, {{2, 0}});
  Start();
  BuildTable();
  EXPECT_EQ(Table()->Records[0].DeviceId, 0x2222);
  EXPECT_EQ(Table()->Records[1].Present, 0);
  EXPECT_NE(Sim.Log.Find("Trace", "GfxDeviceTable.ReadHeader"), -1) << "the skipped function says why";
}

TEST_F(GfxDeviceTableTest, NoDisplayControllerLeavesTheHeaderAndStillAnnouncesTheTable) {
  InstallCheckPolicy();
  AddHostBridge(INTEL);
  Start();
  BuildTable();
  std::vector<UINT8> Expected(612, 0);
  Expected[0] = 1;
  EXPECT_EQ(TableBytes(), Expected);
  // GFX_TABLE_READY ran the video check, which found no controller.
  EXPECT_TRUE(Reported(0xF0F08325));
  EXPECT_TRUE(Reported(VIDEO_ERROR_NO_CONTROLLER));
}

// The run reports its start and end around everything, and the SMM message inside it.
TEST_F(GfxDeviceTableTest, TheSmmHandlerGetsTheTablesAddressAndTheHobWords) {
  std::vector<UINT8> Param(40, 0);
  Param[29] = 0x34;
  Param[30] = 0x12;
  Param[31] = 0x78;
  Param[32] = 0x56;
  Sim.Hobs.AddGuidHob(GFX_SMM_PARAM_HOB_GUID, Param);
  ASSERT_EQ(Sim.Hobs.Publish(gBS), EFI_SUCCESS);
  AddHostBridge(INTEL);
  Start();
  BuildTable();

  const auto &Messages = Sim.Smm.Messages();
  ASSERT_EQ(Messages.size(), 1u);
  const auto &Sent = Messages[0];
  EXPECT_TRUE(CompareGuid(&Sent.HeaderGuid, &GFX_TABLE_SMM_HANDLER_GUID));
  EXPECT_EQ(Sent.CommSizeIn, 36u);
  ASSERT_GE(Sent.Buffer.size(), 36u);
  UINT64 Length = 0, Address = 0;
  std::memcpy(&Length, Sent.Buffer.data() + 16, 8);
  std::memcpy(&Address, Sent.Buffer.data() + 24, 8);
  EXPECT_EQ(Length, 12u);
  EXPECT_EQ(Address, reinterpret_cast<UINTN>(Table()));
  EXPECT_EQ(Sent.Buffer[32], 0x34);
  EXPECT_EQ(Sent.Buffer[33], 0x12);
  EXPECT_EQ(Sent.Buffer[34], 0x78);
  EXPECT_EQ(Sent.Buffer[35], 0x56);

  std::vector<UINT32> Progress;
  for (UINT32 Value : DriverValues()) {
    if (Value == 0xF0F08305 || Value == 0xF0F08303 || Value == 0xF0F09303 || Value == 0xF0F09305) {
      Progress.push_back(Value);
    }
  }
  EXPECT_EQ(Progress, (std::vector<UINT32>{0xF0F08305, 0xF0F08303, 0xF0F09303, 0xF0F09305}));
}

// A HOB too short to hold both words gives 0 for what it does not hold, never bytes past its end.
TEST_F(GfxDeviceTableTest, AShortParameterHobGivesZeroForTheWordsItLacks) {
  std::vector<UINT8> Param(31, 0xAB);
  Sim.Hobs.AddGuidHob(GFX_SMM_PARAM_HOB_GUID, Param); // padded by the list to 32 bytes
  ASSERT_EQ(Sim.Hobs.Publish(gBS), EFI_SUCCESS);
  AddHostBridge(INTEL);
  Start();
  BuildTable();
  ASSERT_EQ(Sim.Smm.Messages().size(), 1u);
  const auto &Buffer = Sim.Smm.Messages()[0].Buffer;
  EXPECT_EQ(Buffer[34], 0);
  EXPECT_EQ(Buffer[35], 0);
}

// With every buffer of the SMM communication region in use, no message goes out; the run reports
// the step's start and end and goes on to arm its follow-ups.
TEST_F(GfxDeviceTableTest, WithoutAnSmmBufferNoMessageIsSentAndTheRunGoesOn) {
  for (UINT32 Index = 1; Index < Sim.Smm.RegionTable()->NumberOfEntries; Index++) {
    Sim.Smm.Entry(Index)->Type = EfiBootServicesData; // held by another component
  }
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}});
  Start();
  BuildTable();
  EXPECT_TRUE(Sim.Smm.Messages().empty());
  EXPECT_TRUE(Reported(0xF0F08303));
  EXPECT_TRUE(Reported(0xF0F09303));
  EXPECT_TRUE(Reported(0xF0F09305));
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_TRUE(Sim.Variables.Get(u"ConOut", EFI_GLOBAL_VARIABLE).has_value());
}

struct NvsCase {
  const char *Name;
  UINT16 HostVendor;
  UINT16 PrimaryVendor;
  UINT8 Kind;
  UINT8 FlagCopy;
};

class GfxNvsUpdateTest : public GfxDeviceTableTest, public ::testing::WithParamInterface<NvsCase> {};

TEST_P(GfxNvsUpdateTest, ThePrimaryDisplayKindGoesIntoTheNvsArea) {
  const NvsCase &Case = GetParam();
  Sim.Pcds.DefineBool(&PLATFORM_PCD_TOKEN_SPACE_GUID, PLATFORM_GPU_FLAG_TOKEN, true);
  GfxNvsArea Area{};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &GFX_NVS_AREA_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Area),
            EFI_SUCCESS);
  AddHostBridge(Case.HostVendor);
  AddDisplay(0, 2, 0, Case.PrimaryVendor, 0x1234, {{2, 0}});
  Start();
  BuildTable();
  EXPECT_EQ(Area.Bytes[GFX_NVS_PRIMARY_DISPLAY_KIND], Case.Kind);
  EXPECT_EQ(Area.Bytes[GFX_NVS_PLATFORM_GPU_FLAG_COPY], Case.FlagCopy);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, GfxNvsUpdateTest,
    ::testing::Values(
        NvsCase{
            .Name = "IntelHostIntelPrimary", .HostVendor = 0x8086, .PrimaryVendor = 0x8086, .Kind = 0, .FlagCopy = 1},
        NvsCase{.Name = "IntelHostAmdPrimary", .HostVendor = 0x8086, .PrimaryVendor = 0x1002, .Kind = 1, .FlagCopy = 1},
        NvsCase{.Name = "OtherHostOnboardPrimary",
                .HostVendor = 0x1022,
                .PrimaryVendor = 0x1002,
                .Kind = 1,
                .FlagCopy = 0}),
    CaseName);

int gConOutSet = 0;
VOID EFIAPI CountConOutSet(EFI_EVENT, VOID *) { gConOutSet++; }

TEST_F(GfxDeviceTableTest, AtEndOfDxeConOutBecomesThePrimaryDisplay) {
  gConOutSet = 0;
  AddHostBridge(INTEL);
  sim::PciFunction &Igd = AddDisplay(0, 2, 0, AMD, 0x1638, {{2, 0}});
  Start();
  ASSERT_EQ(WatchProtocol(&CON_OUT_SET_GUID, CountConOutSet, nullptr, nullptr), EFI_SUCCESS);
  BuildTable();
  EXPECT_FALSE(Sim.Variables.Get(u"ConOut", EFI_GLOBAL_VARIABLE).has_value()) << "only at End-of-DXE";

  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  auto ConOut = Sim.Variables.Get(u"ConOut", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(ConOut.has_value());
  std::vector<UINT8> Expected(Igd.Path.begin(), Igd.Path.end() - 4);
  Expected.insert(Expected.end(), std::begin(OUTPUT_NODE_PATH), std::end(OUTPUT_NODE_PATH));
  EXPECT_EQ(ConOut->Data, Expected);
  EXPECT_EQ(ConOut->Attributes, 7u);
  EXPECT_EQ(gConOutSet, 1);
  EXPECT_EQ(Sim.Pcds.Number(nullptr, GFX_VENDOR_PARAMETER_TOKEN), 0x0123u);
  EXPECT_TRUE(Reported(0xF0F08307));
  EXPECT_TRUE(Reported(0xF0F09307));
}

// A primary without a device path has no console path: the platform's ConOut stays.
TEST_F(GfxDeviceTableTest, APrimaryWithoutADevicePathLeavesConOutAlone) {
  gConOutSet = 0;
  std::vector<UINT8> Platform = {0x7F, 0xFF, 0x04, 0x00};
  Sim.Variables.Put(u"ConOut", EFI_GLOBAL_VARIABLE, 7, Platform);
  AddHostBridge(INTEL);
  Pci.Add(0, 2, 0, INTEL, 0x9A49, 0x03);
  Start();
  ASSERT_EQ(WatchProtocol(&CON_OUT_SET_GUID, CountConOutSet, nullptr, nullptr), EFI_SUCCESS);
  BuildTable();
  EXPECT_EQ(+Table()->Records[0].DevicePath, 0u);
  EXPECT_EQ(Table()->Records[0].RootPortDevice, 0xFF);
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(Sim.Variables.Get(u"ConOut", EFI_GLOBAL_VARIABLE)->Data, Platform);
  EXPECT_EQ(gConOutSet, 0);
  EXPECT_EQ(Sim.Pcds.Number(nullptr, GFX_VENDOR_PARAMETER_TOKEN), 0x0118u) << "the parameter is set before";
}

EFI_SET_VARIABLE gSetVariable = nullptr;
EFI_STATUS EFIAPI RefusingConOut(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                 const VOID *Data) {
  if (std::u16string(Name) == u"ConOut") {
    return EFI_WRITE_PROTECTED;
  }
  return gSetVariable(Name, Guid, Attributes, Size, Data);
}

TEST_F(GfxDeviceTableTest, ARefusedConOutWriteSignalsNothingAndKeepsTheVendorParameter) {
  gConOutSet = 0;
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, NVIDIA, 0x2204, {{2, 0}});
  Start();
  ASSERT_EQ(WatchProtocol(&CON_OUT_SET_GUID, CountConOutSet, nullptr, nullptr), EFI_SUCCESS);
  BuildTable();
  gSetVariable = gRT->SetVariable;
  Sim.RuntimeServices()->SetVariable = RefusingConOut;
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  Sim.RuntimeServices()->SetVariable = gSetVariable;
  EXPECT_FALSE(Sim.Variables.Get(u"ConOut", EFI_GLOBAL_VARIABLE).has_value());
  EXPECT_EQ(gConOutSet, 0);
  EXPECT_EQ(Sim.Pcds.Number(nullptr, GFX_VENDOR_PARAMETER_TOKEN), 0x0118u);
  EXPECT_TRUE(Reported(0xF0F09307)) << "the handler still reports its end";
}

int gPciCommandSet = 0;
VOID EFIAPI CountPciCommandSet(EFI_EVENT, VOID *) { gPciCommandSet++; }

struct CommandCase {
  const char *Name;
  UINT16 PrimaryBefore;
  UINT16 OtherBefore;
  std::vector<UINT64> Writes; // primary's first when it is written
};

class PciCommandTest : public GfxDeviceTableTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PciCommandTest, ReadyToBootSetsTheCommandRegisters) {
  const CommandCase &Case = GetParam();
  gPciCommandSet = 0;
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}}).Write16(0x04, Case.PrimaryBefore);
  AddRootPort(0x1C, 0, 1);
  AddDisplay(1, 0, 0, AMD, 0x73BF, {{0x1C, 0}, {0, 0}}).Write16(0x04, Case.OtherBefore);
  Start();
  ASSERT_EQ(WatchProtocol(&PCI_COMMAND_SET_GUID, CountPciCommandSet, nullptr, nullptr), EFI_SUCCESS);
  BuildTable();
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  std::vector<UINT64> Writes;
  for (const sim::PciConfigWrite &Write : Pci.ConfigWrites()) {
    EXPECT_EQ(Write.Offset, 0x04u);
    EXPECT_EQ(Write.Width, 2u);
    EXPECT_TRUE(Write.ThroughPciIo);
    Writes.push_back(Write.Value);
  }
  EXPECT_EQ(Writes, Case.Writes);
  EXPECT_EQ(gPciCommandSet, 1);

  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(Pci.ConfigWrites().size(), Case.Writes.size()) << "the handler closed its event";
  EXPECT_EQ(gPciCommandSet, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PciCommandTest,
    ::testing::Values(
        CommandCase{.Name = "AllSet", .PrimaryBefore = 0x0007, .OtherBefore = 0x0007, .Writes = {0x0006}},
        CommandCase{.Name = "NoneSet", .PrimaryBefore = 0x0000, .OtherBefore = 0x0000, .Writes = {0x0007, 0x0006}},
        CommandCase{
            .Name = "OtherBitsKept", .PrimaryBefore = 0x0402, .OtherBefore = 0x0405, .Writes = {0x0407, 0x0406}}),
    CaseName);

// A function that stops answering before ReadyToBoot is left alone: nothing is written back that
// was not read.
TEST_F(GfxDeviceTableTest, ACommandRegisterThatCannotBeReadIsNotWritten) {
  AddHostBridge(INTEL);
  sim::PciFunction &Igd = AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}});
  Start();
  BuildTable();
  Igd.FailConfigReads = true;
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_TRUE(Pci.ConfigWrites().empty());
}

// A device path whose node claims no length would never reach its end: it counts as no path, so
// the record keeps the path-derived defaults and the walk ends.
TEST_F(GfxDeviceTableTest, AMalformedDevicePathCountsAsNone) {
  AddHostBridge(INTEL);
  AddRootPort(0x1C, 0, 3);
  sim::PciFunction &Card = AddDisplay(1, 0, 0, AMD, 0x73BF, {{0x1C, 0}, {0, 0}});
  Card.Path[12 + 2] = 0; // the first PCI node's length
  Card.Path[12 + 3] = 0;
  Start();
  BuildTable();
  const GfxDeviceRecord &Record = Table()->Records[0];
  EXPECT_EQ(Record.Location, GFX_LOCATION_ADD_IN);
  EXPECT_EQ(Record.RootPortDevice, 0xFF);
  EXPECT_EQ(Record.RootPortFunction, 0xFF);
  EXPECT_EQ(+Record.RootPortIndex, 0xFFu);
  EXPECT_EQ(+Record.RootPortConfigBase, 0u);
}

TEST_F(GfxDeviceTableTest, FirmwareBeforeUefi2GetsNoReadyToBootHandler) {
  Sim.SystemTable()->Hdr.Revision = (1u << 16) | 10u;
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}});
  Start();
  BuildTable();
  Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_TRUE(Pci.ConfigWrites().empty());
}

} // namespace
