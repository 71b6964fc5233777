// The Intel video BIOS table and the GOP policy: the board class read through the bank register,
// the VBT file chosen by class and platform identifier, the variables and the policy that publish
// it, the graphics configuration block, the hidden option ROM, and the GOP version copy.
#include "GraphicsDriverTest.h"

#include "display_check/DisplayCheckInternal.h"

namespace {

// The nine VBT files by their names in the platform's volume.
const char *const VBT_FILES[] = {
    "553DA282-2688-AF43-BD16-7557C4543916", "4B43049F-D61C-304C-9455-69526F31B01B",
    "52099364-5202-43CA-8E71-6190C38544A0", "6B03E5A3-7DB3-6340-AD0F-171C266A07E7",
    "D8B7352F-4B8E-3348-A5F3-B8705F5FBA88", "C44C6EB6-859B-4919-A582-ECEBCB64E24B",
    "88C0690E-7510-C641-9BFF-F8C8BEF20288", "6545322D-70E4-2F40-83A2-BE25C9632601",
    "36CB920A-214D-48B4-8B07-D48EE7649C8C",
};

// A table of Size bytes whose first byte names the file it came from and whose flag byte is Flag.
std::vector<UINT8> VbtImage(UINT8 FileIndex, size_t Size = 0x200, UINT8 Flag = 0x00) {
  std::vector<UINT8> Image(Size, 0);
  // The limit keeps the copy inside images shorter than the four-byte signature.
  std::memcpy(Image.data(), "$VBT", std::min<size_t>(4, Size));
  if (Size > 4) {
    // Lets a test tell which file a loaded table came from: VBT_FILES[Image[4]] is its name.
    Image[4] = FileIndex;
  }
  // Byte 0x137 exists from a size of 0x138 upwards. A shorter image simply has no flag byte, which
  // is a case the flag tests use.
  if (Size > 0x137) {
    Image[0x137] = Flag;
  }
  return Image;
}

// Prepares an Intel policy with two configuration blocks but neither installs it nor starts the
// driver. Tests that need the usual sequence call BootUefiIntel; the others make the steps
// themselves.
class IntelVbtTest : public GraphicsDriverTest {
protected:
  void SetUp() override {
    GraphicsDriverTest::SetUp();
    // Comes before the graphics block, so the driver has to walk past a foreign block to reach its
    // own.
    IntelPolicy.AddBlock(GuidOf("0B1A2C3D-0000-4000-8000-000000000001"), 0x30);
    IntelPolicy.AddBlock(GRAPHICS_CONFIG_BLOCK_GUID, 0x70);
  }
  // Stores each file with its own index inside the image, which is what makes the files
  // distinguishable once loaded.
  void PutAllVbtFiles() {
    for (UINT8 Index = 0; Index < ArrayCount(VBT_FILES); Index++) {
      PutVbt(GuidOf(VBT_FILES[Index]), VbtImage(Index));
    }
  }
  // A UEFI boot on an Intel machine up to the first inventory.
  void BootUefiIntel() {
    // Files, board ID and PCDs must be set before this call, because the table is read while it
    // runs. The display gets a small option ROM so that there is something to hide, and the policy
    // is in place before the driver starts.
    PutBootMode(1);
    AddIntelIntegrated({0x55, 0xAA, 0x01, 0x00});
    ASSERT_EQ(IntelPolicy.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
    BuildTable();
  }
  // Follows the published address to the table in memory. The simulation uses real pointers, so
  // the bytes can be read directly; null means that the address variable is missing or has the
  // wrong size.
  const UINT8 *LoadedImage() const {
    auto Address = VbtAddressVariable();
    return Address ? reinterpret_cast<const UINT8 *>(static_cast<UINTN>(*Address)) : nullptr;
  }
  // Reads from the installed policy's graphics block. Offset must leave four bytes inside that
  // block. The copy avoids any demand on the alignment of the field.
  UINT32 BlockField32(UINTN Offset) const {
    auto Block = IntelPolicy.Block(GRAPHICS_CONFIG_BLOCK_GUID);
    UINT32 Value = 0;
    std::memcpy(&Value, Block.data() + Offset, 4);
    return Value;
  }
  UINT64 BlockField64(UINTN Offset) const {
    auto Block = IntelPolicy.Block(GRAPHICS_CONFIG_BLOCK_GUID);
    UINT64 Value = 0;
    std::memcpy(&Value, Block.data() + Offset, 8);
    return Value;
  }
  sim::IntelPlatformPolicy IntelPolicy;
};

// One row of the file choice. File is compared as text with the GUID of the section that was read,
// so it has to be written in the same form as in VBT_FILES.
struct VbtChoiceCase {
  const char *Name;
  UINT8 BoardId;
  UINT32 PlatformId;
  const char *File;
};

class VbtChoiceTest : public IntelVbtTest, public ::testing::WithParamInterface<VbtChoiceCase> {};

// Checks the choice twice: by the file that was read from the volume, and by the content found at
// the published address. A driver that read the right file but published another buffer would fail
// the second check.
TEST_P(VbtChoiceTest, BoardClassAndPlatformIdPickTheFile) {
  const VbtChoiceCase &Case = GetParam();
  Board.BoardId = Case.BoardId;
  Sim.Pcds.Define32(nullptr, PLATFORM_ID_TOKEN, Case.PlatformId);
  PutAllVbtFiles();
  BootUefiIntel();
  // Exactly one raw section may be read, so the driver must not try several files in turn. The
  // assertion also protects the index 0 used next.
  ASSERT_EQ(Volume.SectionReads(EFI_SECTION_RAW).size(), 1u);
  EXPECT_EQ(sim::GuidText(Volume.SectionReads(EFI_SECTION_RAW)[0]), Case.File);
  ASSERT_NE(LoadedImage(), nullptr);
  EXPECT_EQ(VBT_FILES[LoadedImage()[4]], std::string(Case.File)) << "the variables name the file read";
}

// VBT_FILES forms three groups of three. Class 2 uses files 0 to 2, classes 5 and 7 use 3 to 5,
// and classes 0, 1, 8 and 15 use 6 to 8. Within a group 0x7B1E0004 takes the first file,
// 0x7B1E000A the second and any other identifier the third. So board 0x66 (class 7) with
// 0x7B1E000A gives file 4, while 0x67 (class 8) gives file 7. Identifier 0x7B1E0005 shows that the
// match is exact.
INSTANTIATE_TEST_SUITE_P(Files, VbtChoiceTest,
                         ::testing::Values(VbtChoiceCase{.Name = "Class2PlatformA",
                                                         .BoardId = 0x13,
                                                         .PlatformId = 0x7B1E0004,
                                                         .File = "553DA282-2688-AF43-BD16-7557C4543916"},
                                           VbtChoiceCase{.Name = "Class2PlatformB",
                                                         .BoardId = 0x1E,
                                                         .PlatformId = 0x7B1E000A,
                                                         .File = "4B43049F-D61C-304C-9455-69526F31B01B"},
                                           VbtChoiceCase{.Name = "Class2OtherPlatform",
                                                         .BoardId = 0x1E,
                                                         .PlatformId = 0x12345678,
                                                         .File = "52099364-5202-43CA-8E71-6190C38544A0"},
                                           VbtChoiceCase{.Name = "Class5PlatformA",
                                                         .BoardId = 0x3A,
                                                         .PlatformId = 0x7B1E0004,
                                                         .File = "6B03E5A3-7DB3-6340-AD0F-171C266A07E7"},
                                           VbtChoiceCase{.Name = "Class7PlatformB",
                                                         .BoardId = 0x66,
                                                         .PlatformId = 0x7B1E000A,
                                                         .File = "D8B7352F-4B8E-3348-A5F3-B8705F5FBA88"},
                                           VbtChoiceCase{.Name = "Class5OtherPlatform",
                                                         .BoardId = 0x47,
                                                         .PlatformId = 0,
                                                         .File = "C44C6EB6-859B-4919-A582-ECEBCB64E24B"},
                                           VbtChoiceCase{.Name = "Class15PlatformA",
                                                         .BoardId = 0xFF,
                                                         .PlatformId = 0x7B1E0004,
                                                         .File = "88C0690E-7510-C641-9BFF-F8C8BEF20288"},
                                           VbtChoiceCase{.Name = "Class8PlatformB",
                                                         .BoardId = 0x67,
                                                         .PlatformId = 0x7B1E000A,
                                                         .File = "6545322D-70E4-2F40-83A2-BE25C9632601"},
                                           VbtChoiceCase{.Name = "Class1OtherPlatform",
                                                         .BoardId = 0x12,
                                                         .PlatformId = 0x7B1E0005,
                                                         .File = "36CB920A-214D-48B4-8B07-D48EE7649C8C"},
                                           VbtChoiceCase{.Name = "Class0PlatformA",
                                                         .BoardId = 0x00,
                                                         .PlatformId = 0x7B1E0004,
                                                         .File = "88C0690E-7510-C641-9BFF-F8C8BEF20288"}),
                         CaseName);

// Calls GetBoardClass without starting the driver, since it needs just the two ports. The bank
// register is shared state, so its old value must be put back after the read.
TEST_F(IntelVbtTest, BankRegisterIsRestoredWhenItWasChanged) {
  Board.Bank = 5;
  Board.BoardId = 0x1E;
  EXPECT_EQ(GetBoardClass(), 2u);
  // The order matters: 12 selects the board ID, then 5 restores what was there before.
  EXPECT_EQ(Board.BankWrites, (std::vector<UINT8>{12, 5}));
}

// With the right bank already selected there is nothing to change or restore, so not a single
// write is allowed. ID 0xF3 falls in class 15, as 0xFF does in the file choice cases.
TEST_F(IntelVbtTest, BankRegisterAlreadyTwelveIsOnlyRead) {
  Board.Bank = 12;
  Board.BoardId = 0xF3;
  EXPECT_EQ(GetBoardClass(), 15u);
  EXPECT_TRUE(Board.BankWrites.empty());
}

// The same address and size must come out of three places: the two variables, the policy's
// GetVbtLocation and the graphics configuration block. A reader of any one of them then sees the
// same table.
TEST_F(IntelVbtTest, LoadedTablePublishedThroughVariablesPolicyAndConfigBlock) {
  PutAllVbtFiles();
  BootUefiIntel();
  auto Address = VbtAddressVariable();
  auto Size = VbtSizeVariable();
  // Both values are read through the optionals from here on, so their absence has to end the test.
  ASSERT_TRUE(Address && Size);
  // 0x200 is the default size of VbtImage, which PutAllVbtFiles uses.
  EXPECT_EQ(*Size, 0x200u);
  // The comparison is exact: a non-volatile or runtime attribute would fail it. The address points
  // to memory of this boot and must not be kept for the next one.
  EXPECT_EQ(Sim.Variables.Get(INTEL_VBT_SIZE_VARIABLE_NAME, INTEL_VBT_SIZE_VARIABLE_GUID)->Attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Sim.Variables.Get(INTEL_VBT_START_ADDRESS_VARIABLE_NAME, INTEL_VBT_START_ADDRESS_VARIABLE_GUID)->Attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_TRUE(Sim.Memory.Owns(LoadedImage())) << "the table stays allocated for the graphics driver";

  GOP_PLATFORM_POLICY_PROTOCOL *Policy = GopPolicy();
  ASSERT_NE(Policy, nullptr);
  EFI_PHYSICAL_ADDRESS Located = 0;
  UINT32 LocatedSize = 0;
  EXPECT_EQ(Policy->GetVbtLocation(&Located, &LocatedSize), EFI_SUCCESS);
  EXPECT_EQ(Located, *Address);
  EXPECT_EQ(LocatedSize, *Size);

  EXPECT_EQ(BlockField64(GRAPHICS_CONFIG_VBT_ADDRESS), *Address);
  EXPECT_EQ(BlockField32(GRAPHICS_CONFIG_VBT_SIZE), *Size);
  EXPECT_EQ(CountOf(0xF0F0830B), 1u);
  EXPECT_EQ(CountOf(0xF0F0930B), 1u);
}

// BuildTable is not called, which shows that the policy is installed while the driver starts,
// before there is any inventory.
TEST_F(IntelVbtTest, PolicyInterfaceLayout) {
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  GOP_PLATFORM_POLICY_PROTOCOL *Policy = GopPolicy();
  ASSERT_NE(Policy, nullptr);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Policy);
  EXPECT_EQ(Policy->Revision, 3u);
  EXPECT_EQ(Policy->Reserved1, 0u);
  // Reads the structure as raw bytes, because other components depend on its layout: bytes 32 to
  // 47 have to be zero.
  EXPECT_EQ(std::vector<UINT8>(Bytes + 32, Bytes + 48), std::vector<UINT8>(16, 0));
  // The members that the driver does not implement still hold callable functions, so a caller gets
  // a status and not a jump through null.
  EXPECT_EQ(Policy->FirstMember(), EFI_UNSUPPORTED);
  EXPECT_EQ(Policy->ThirdMember(), EFI_UNSUPPORTED);
  EXPECT_EQ(CountOf(0xF0F0830A), 1u);
  EXPECT_EQ(CountOf(0xF0F0930A), 1u);
}

// BootUefiIntel gave the display a ROM, so the empty values show that the driver removed it, both
// from the PCI protocol that other drivers read and from its own table record.
TEST_F(IntelVbtTest, IntegratedControllerRomIsHidden) {
  PutAllVbtFiles();
  BootUefiIntel();
  sim::PciFunction *Integrated = Pci.Find(0, 2, 0);
  EXPECT_EQ(Integrated->Protocol.RomImage, nullptr);
  EXPECT_EQ(Integrated->Protocol.RomSize, 0u);
  UINTN Index = 0;
  ASSERT_EQ(FindRecordByLocation(Table(), 0, &Index), EFI_SUCCESS);
  EXPECT_EQ(Table()->Records[Index].RomImage, 0u);
  EXPECT_EQ(Table()->Records[Index].RomSize, 0u);
}

// Before is the PCD value set ahead of the boot, After the value expected once the table has been
// loaded.
struct VbtFlagCase {
  const char *Name;
  size_t Size;
  UINT8 Flag;
  bool Before;
  bool After;
};

class VbtFlagTest : public IntelVbtTest, public ::testing::WithParamInterface<VbtFlagCase> {};

TEST_P(VbtFlagTest, FlagFollowsBitSevenOfByte0x137) {
  const VbtFlagCase &Case = GetParam();
  // Where the flag should be written, Before is the opposite of After, so leaving the PCD alone
  // would be noticed in both directions.
  Sim.Pcds.DefineBool(nullptr, VBT_FLAG_TOKEN, Case.Before);
  PutVbt(GuidOf(VBT_FILES[8]), VbtImage(8, Case.Size, Case.Flag)); // class 0, platform id 0
  BootUefiIntel();
  EXPECT_EQ(Sim.Pcds.Number(nullptr, VBT_FLAG_TOKEN) != 0, Case.After);
  // The size is published in each case, also for the image that is too short for the flag byte: a
  // missing flag does not make the table unusable.
  EXPECT_EQ(VbtSizeVariable(), std::optional<UINT32>(static_cast<UINT32>(Case.Size)));
}

// 0x80 has just bit 7 set and 0x7F has all the other bits, so testing the byte for non-zero would
// fail BitClear. Size 0x138 makes index 0x137 the last byte. With size 0x137 the last index is
// 0x136, so the byte does not exist and the setting stays true.
INSTANTIATE_TEST_SUITE_P(
    Flag, VbtFlagTest,
    ::testing::Values(
        VbtFlagCase{.Name = "BitSet", .Size = 0x200, .Flag = 0x80, .Before = false, .After = true},
        VbtFlagCase{.Name = "BitClear", .Size = 0x200, .Flag = 0x7F, .Before = true, .After = false},
        VbtFlagCase{.Name = "SmallestImageWithTheByte", .Size = 0x138, .Flag = 0x80, .Before = false, .After = true},
        VbtFlagCase{.Name = "ImageTooShortLeavesTheSetting", .Size = 0x137, .Flag = 0, .Before = true, .After = true}),
    CaseName);

// No VBT file is put on the volume. GetVbtLocation still returns success and leaves its outputs
// alone, so a caller has to preset them to recognise that there is no table.
TEST_F(IntelVbtTest, MissingFileLeavesVariablesAndOutputsUntouched) {
  BootUefiIntel();
  EXPECT_FALSE(VbtAddressVariable());
  EXPECT_FALSE(VbtSizeVariable());
  // Arbitrary non-zero values, so that clearing the outputs would be noticed as well as filling
  // them.
  EFI_PHYSICAL_ADDRESS Located = 0x1234;
  UINT32 LocatedSize = 0x56;
  EXPECT_EQ(GopPolicy()->GetVbtLocation(&Located, &LocatedSize), EFI_SUCCESS);
  EXPECT_EQ(Located, 0x1234u);
  EXPECT_EQ(LocatedSize, 0x56u);
  EXPECT_EQ(BlockField64(GRAPHICS_CONFIG_VBT_ADDRESS), 0u);
  // The step reports its end code although no table was found.
  EXPECT_EQ(CountOf(0xF0F0930B), 1u);
}

// Variables of another size than the driver writes (another component's doing) count as unreadable:
// their bytes would only partly fill the outputs.
TEST_F(IntelVbtTest, VariablesOfAnotherSizeLeaveTheOutputsUntouched) {
  // In boot mode 2 the policy is installed but the driver loads no table, so the variables stored
  // below are the ones the policy meets.
  PutBootMode(2);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  // Each variable gets the other one's size: four bytes where the address needs eight, and eight
  // where the size needs four. Both the too short and the too long case are covered.
  Sim.Variables.Put(INTEL_VBT_START_ADDRESS_VARIABLE_NAME, INTEL_VBT_START_ADDRESS_VARIABLE_GUID,
                    EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2, 3, 4});
  Sim.Variables.Put(INTEL_VBT_SIZE_VARIABLE_NAME, INTEL_VBT_SIZE_VARIABLE_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                    {1, 2, 3, 4, 5, 6, 7, 8});
  EFI_PHYSICAL_ADDRESS Located = 0x1234;
  UINT32 LocatedSize = 0x56;
  EXPECT_EQ(GopPolicy()->GetVbtLocation(&Located, &LocatedSize), EFI_SUCCESS);
  EXPECT_EQ(Located, 0x1234u);
  EXPECT_EQ(LocatedSize, 0x56u);
}

TEST_F(IntelVbtTest, UnreadableVolumeReturnsItsStatus) {
  PutAllVbtFiles();
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  // Set after the driver start, because the driver itself is loaded from this volume. LoadIntelVbt
  // is then called directly to see its status.
  Volume.FailReads(EFI_DEVICE_ERROR);
  EXPECT_EQ(LoadIntelVbt(), EFI_DEVICE_ERROR);
  EXPECT_FALSE(VbtSizeVariable());
}

// The VBT files are on the volume, but this driver was not loaded from it. The files are looked up
// on the driver's own volume and not on whichever volume holds them.
TEST_F(IntelVbtTest, DriverOutsideAVolumeHasNoTable) {
  PutAllVbtFiles();
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS); // by name, with no volume behind it
  EXPECT_EQ(LoadIntelVbt(), EFI_NOT_FOUND);
}

// The second read goes to a new buffer and the first one stays allocated, so an address that
// someone took from the variable earlier remains valid. TearDown frees both buffers.
TEST_F(IntelVbtTest, EveryRebuildReadsTheTableAgain) {
  PutAllVbtFiles();
  BootUefiIntel();
  const UINT64 First = *VbtAddressVariable();
  ASSERT_EQ(CallDisplayStep(), EFI_SUCCESS);
  EXPECT_EQ(Volume.SectionReads(EFI_SECTION_RAW).size(), 2u);
  EXPECT_NE(*VbtAddressVariable(), First);
  EXPECT_TRUE(Sim.Memory.Owns(reinterpret_cast<VOID *>(static_cast<UINTN>(First))));
}

// One row of the conditions for policy and table. VendorAt0002 is the vendor of the display at
// 00:02.0, and Progress lists the expected codes in order.
struct BootModeCase {
  const char *Name;
  int BootMode; // -1: no HOB
  UINT16 VendorAt0002;
  bool PolicyInstalled;
  std::vector<UINT32> Progress;
};

class GopPolicyBootModeTest : public IntelVbtTest, public ::testing::WithParamInterface<BootModeCase> {};

// The files, the Intel host bridge and the Intel policy are present in each case, so an absent
// table is due to the boot mode or the vendor and not to missing input.
TEST_P(GopPolicyBootModeTest, PolicyAndVbtOnlyWhereTheBootAsksForThem) {
  const BootModeCase &Case = GetParam();
  // A negative mode creates no HOB at all, which is a different situation from a HOB that holds 0.
  if (Case.BootMode >= 0) {
    PutBootMode(static_cast<UINT8>(Case.BootMode));
  }
  PutAllVbtFiles();
  AddHostBridge(INTEL);
  AddDisplay(0, 2, 0, Case.VendorAt0002, 0x9A49, {{2, 0}});
  ASSERT_EQ(IntelPolicy.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  EXPECT_EQ(GopPolicy() != nullptr, Case.PolicyInstalled);
  EXPECT_TRUE(Volume.SectionReads(EFI_SECTION_RAW).empty());
  EXPECT_FALSE(VbtSizeVariable());
  std::vector<UINT32> Progress;
  // Keeps three codes: the pair around the policy installation and the begin code of the table
  // load. Other codes, such as those of the inventory, would tie this test to unrelated steps.
  for (UINT32 Value : DriverValues()) {
    if (Value == 0xF0F0830A || Value == 0xF0F0930A || Value == 0xF0F0830B) {
      Progress.push_back(Value);
    }
  }
  EXPECT_EQ(Progress, Case.Progress);
}

// A missing HOB and mode 0 both give 0xF0F0830A without 0xF0F0930A: the step begins and leaves
// before installing the policy. Mode 2 completes the pair but never begins the table load. With
// vendor 0x1002 at 00:02.0 the policy step does not even begin.
INSTANTIATE_TEST_SUITE_P(Modes, GopPolicyBootModeTest,
                         ::testing::Values(BootModeCase{.Name = "NoHob",
                                                        .BootMode = -1,
                                                        .VendorAt0002 = 0x8086,
                                                        .PolicyInstalled = false,
                                                        .Progress = {0xF0F0830A}},
                                           BootModeCase{.Name = "Legacy",
                                                        .BootMode = 0,
                                                        .VendorAt0002 = 0x8086,
                                                        .PolicyInstalled = false,
                                                        .Progress = {0xF0F0830A}},
                                           BootModeCase{.Name = "ModeTwo",
                                                        .BootMode = 2,
                                                        .VendorAt0002 = 0x8086,
                                                        .PolicyInstalled = true,
                                                        .Progress = {0xF0F0830A, 0xF0F0930A}},
                                           BootModeCase{.Name = "NoIntelAt0002",
                                                        .BootMode = 1,
                                                        .VendorAt0002 = 0x1002,
                                                        .PolicyInstalled = false,
                                                        .Progress = {}}),
                         CaseName);

// Two near misses at once: an Intel device at 00:02.0 that is no display, and an Intel display
// that is not at 00:02.0. Neither may cause a table load, and the card has to keep its option ROM.
TEST_F(IntelVbtTest, AddInIntelCardWithoutOnboardDisplayIsLeftAlone) {
  PutBootMode(1);
  PutAllVbtFiles();
  AddHostBridge(INTEL);
  Pci.Add(0, 2, 0, INTEL, 0x1234, 0x06); // something Intel at 00:02.0 that is no display
  sim::PciFunction &Card = AddDisplay(3, 0, 0, INTEL, 0x56A0, {{0x1C, 0}, {0, 0}}, {0x55, 0xAA, 1, 0});
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  EXPECT_TRUE(Volume.SectionReads(EFI_SECTION_RAW).empty());
  EXPECT_NE(Card.Protocol.RomImage, nullptr);
  EXPECT_FALSE(Reported(0xF0F0930B));
}

// The configuration-block table belongs to another component: only what lies inside it is read.
struct ConfigBlockCase {
  // Each row describes a table that is first built correctly and then has its header falsified by
  // the two deltas, so that the header disagrees with the real content.
  const char *Name;
  std::vector<std::pair<const char *, UINT16>> Blocks;
  int TotalSizeDelta; // added to the true total size in the header
  int CountDelta;     // added to the true block count
  bool Found;
};

class FindConfigBlockTest : public GraphicsDriverTest, public ::testing::WithParamInterface<ConfigBlockCase> {};

// Builds a valid table, overwrites its total size and block count, and searches a copy that is cut
// to the claimed size. FindConfigBlock must treat both header values as limits and stop at
// whichever is reached first.
TEST_P(FindConfigBlockTest, OnlyBlocksInsideTheTableAreFound) {
  const ConfigBlockCase &Case = GetParam();
  sim::IntelPlatformPolicy Policy;
  for (const auto &[Guid, Size] : Case.Blocks) {
    Policy.AddBlock(GuidOf(Guid), Size);
  }
  Policy.Build();
  std::vector<UINT8> &Bytes = Policy.Table();
  UINT16 Total = static_cast<UINT16>(Bytes.size() + Case.TotalSizeDelta);
  UINT16 Count = static_cast<UINT16>(Case.Blocks.size() + Case.CountDelta);
  // The header holds the total size as 16 bits at offset 2 and the block count as 16 bits at
  // offset 0x1E.
  std::memcpy(&Bytes[2], &Total, 2);
  std::memcpy(&Bytes[0x1E], &Count, 2);
  // Exactly the table's bytes: a read past them is a sanitizer failure.
  std::vector<UINT8> Exact(Bytes.begin(), Bytes.begin() + std::min<size_t>(Bytes.size(), Total));
  Exact.shrink_to_fit();
  const EFI_GUID Wanted = GuidOf("34D93161-F78E-4915-ADC4-DB6716423924");
  CONFIG_BLOCK_HEADER *Block = nullptr;
  EXPECT_EQ(FindConfigBlock(Exact.data(), &Wanted, &Block) == EFI_SUCCESS, Case.Found);
  // Block is meaningful just after a successful search; otherwise it must not be followed.
  if (Case.Found) {
    EXPECT_EQ(std::memcmp(&Block->Guid, &Wanted, sizeof(Wanted)), 0);
  }
}

constexpr const char *GRAPHICS = "34D93161-F78E-4915-ADC4-DB6716423924";
constexpr const char *OTHER = "0B1A2C3D-0000-4000-8000-000000000001";

// HeaderCutByTotalSize takes 0x60 off a table that ends with a 0x70 block, leaving 0x10 bytes of
// it, too few for a header that holds a 16-byte GUID after its size. BlockReachingPastTheTable
// leaves 0x68 bytes: the header fits but the block does not. CountLargerThanTheTable claims 41
// blocks where there is one, so the walk has to end at the total size.
INSTANTIATE_TEST_SUITE_P(Tables, FindConfigBlockTest,
                         ::testing::Values(ConfigBlockCase{.Name = "SecondBlock",
                                                           .Blocks = {{OTHER, 0x30}, {GRAPHICS, 0x70}},
                                                           .TotalSizeDelta = 0,
                                                           .CountDelta = 0,
                                                           .Found = true},
                                           ConfigBlockCase{.Name = "NoBlocks",
                                                           .Blocks = {{GRAPHICS, 0x70}},
                                                           .TotalSizeDelta = 0,
                                                           .CountDelta = -1,
                                                           .Found = false},
                                           ConfigBlockCase{.Name = "BlockBeyondTheCount",
                                                           .Blocks = {{OTHER, 0x30}, {GRAPHICS, 0x70}},
                                                           .TotalSizeDelta = 0,
                                                           .CountDelta = -1,
                                                           .Found = false},
                                           ConfigBlockCase{.Name = "HeaderCutByTotalSize",
                                                           .Blocks = {{OTHER, 0x30}, {GRAPHICS, 0x70}},
                                                           .TotalSizeDelta = -0x60,
                                                           .CountDelta = 0,
                                                           .Found = false},
                                           ConfigBlockCase{.Name = "BlockReachingPastTheTable",
                                                           .Blocks = {{GRAPHICS, 0x70}},
                                                           .TotalSizeDelta = -8,
                                                           .CountDelta = 0,
                                                           .Found = false},
                                           ConfigBlockCase{.Name = "CountLargerThanTheTable",
                                                           .Blocks = {{OTHER, 0x30}},
                                                           .TotalSizeDelta = 0,
                                                           .CountDelta = 40,
                                                           .Found = false}),
                         CaseName);

// The size of a block is the step to the next one. With a size of 0 the walk would stay on the
// same block, so it has to stop, even though the wanted block follows and the count still says
// two.
TEST_F(IntelVbtTest, ZeroSizedBlockEndsTheWalk) {
  sim::IntelPlatformPolicy Policy;
  Policy.AddBlock(GuidOf(OTHER), 0x30);
  Policy.AddBlock(GRAPHICS_CONFIG_BLOCK_GUID, 0x70);
  Policy.Build();
  // Clears both bytes of the 16-bit size of the first block, which starts at 0x24 and was 0x30
  // bytes long.
  Policy.Table()[0x24 + 2] = 0;
  Policy.Table()[0x24 + 3] = 0;
  CONFIG_BLOCK_HEADER *Block = nullptr;
  EXPECT_EQ(FindConfigBlock(Policy.Table().data(), &GRAPHICS_CONFIG_BLOCK_GUID, &Block), EFI_NOT_FOUND);
}

TEST_F(IntelVbtTest, ShortGraphicsBlockGetsOnlyTheFieldsItHolds) {
  // Used in place of the fixture's IntelPolicy, which is not installed here, so the driver meets
  // just this short block.
  sim::IntelPlatformPolicy Short;
  Short.AddBlock(GRAPHICS_CONFIG_BLOCK_GUID, 0x20); // room for the size field only
  Short.Build();
  ASSERT_EQ(Short.Install(gBS), EFI_SUCCESS);
  PutAllVbtFiles();
  PutBootMode(1);
  AddIntelIntegrated();
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  BuildTable();
  auto Block = Short.Block(GRAPHICS_CONFIG_BLOCK_GUID);
  UINT32 Size = 0;
  // The size must arrive although the other fields do not fit: each field is checked against the
  // block's length by itself, and a short block is not rejected as a whole.
  std::memcpy(&Size, Block.data() + GRAPHICS_CONFIG_VBT_SIZE, 4);
  EXPECT_EQ(Size, 0x200u);
}

// The GOP driver's version text, copied where its owners asked for it.
class GopVersionTest : public IntelVbtTest {
protected:
  // The version service is installed last, because the driver waits for it to appear and copies
  // the text at that moment. The policy and the sink, which receive the text, must exist by then.
  void StartAndInstallVersion(std::u16string Version) {
    PutBootMode(1);
    AddIntelIntegrated();
    ASSERT_EQ(IntelPolicy.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sink.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
    GopVersion.SetVersion(std::move(Version));
    ASSERT_EQ(GopVersion.Install(gBS), EFI_SUCCESS);
  }
  // Puts together 16-bit characters from little-endian byte pairs, so 0x31 0x00 gives u'1', and
  // stops at the first zero character.
  std::u16string TextAt(const std::vector<UINT8> &Bytes, size_t Offset) const {
    std::u16string Text;
    // The condition looks at the second byte of the pair, so an odd byte at the end is not read as
    // half a character.
    for (size_t At = Offset; At + 1 < Bytes.size(); At += 2) {
      char16_t Char = static_cast<char16_t>(Bytes[At] | (Bytes[At + 1] << 8));
      if (Char == 0) {
        return Text;
      }
      Text.push_back(Char);
    }
    // The added words make a text without terminator differ from the expected one, so a missing
    // terminator fails the comparison.
    return Text + u"(no terminator)";
  }
  sim::GopVersionService GopVersion;
  // 0x64 bytes followed by GOP_VERSION_TEXT_CHARS characters of two bytes each, with no slack for
  // a longer text.
  sim::GopVersionSink Sink{0x64 + 2 * GOP_VERSION_TEXT_CHARS};
};

TEST_F(GopVersionTest, VersionCopiedToTheBlockAndTheSink) {
  StartAndInstallVersion(u"17.0.1071");
  EXPECT_EQ(TextAt(IntelPolicy.Block(GRAPHICS_CONFIG_BLOCK_GUID), GRAPHICS_CONFIG_GOP_VERSION), u"17.0.1071");
  EXPECT_EQ(TextAt(Sink.Record, GOP_VERSION_SINK_TEXT), u"17.0.1071");
  // The language is asked for once, so a single call to the service supplies both destinations.
  EXPECT_EQ(GopVersion.LanguagesAsked(), std::vector<std::string>{"en-US"});
}

TEST_F(GopVersionTest, LongVersionIsCutToTheOwnersFields) {
  // Drops spare capacity, so a write past the record leaves its heap block and a sanitizer can
  // catch it.
  Sink.Record.shrink_to_fit();
  StartAndInstallVersion(std::u16string(60, u'7'));
  // One character less than the field holds, because the last place belongs to the terminator.
  const std::u16string Cut(GOP_VERSION_TEXT_CHARS - 1, u'7');
  EXPECT_EQ(TextAt(IntelPolicy.Block(GRAPHICS_CONFIG_BLOCK_GUID), GRAPHICS_CONFIG_GOP_VERSION), Cut);
  EXPECT_EQ(TextAt(Sink.Record, GOP_VERSION_SINK_TEXT), Cut);
}

TEST_F(GopVersionTest, FailedVersionCallWritesNothing) {
  // Must be set before the service is installed, since the driver calls it as soon as it appears.
  GopVersion.SetStatus(EFI_DEVICE_ERROR);
  StartAndInstallVersion(u"17.0.1071");
  // The empty text shows that neither destination received part of the version, although the
  // service had one to offer.
  EXPECT_EQ(TextAt(IntelPolicy.Block(GRAPHICS_CONFIG_BLOCK_GUID), GRAPHICS_CONFIG_GOP_VERSION), u"");
  EXPECT_EQ(TextAt(Sink.Record, GOP_VERSION_SINK_TEXT), u"");
}

// Makes the steps itself because StartAndInstallVersion always uses boot mode 1. That no language
// was asked for shows that the service was not called at all, which is stronger than finding no
// copied text.
TEST_F(GopVersionTest, NotWatchedOutsideAUefiBoot) {
  PutBootMode(2);
  AddIntelIntegrated();
  ASSERT_EQ(IntelPolicy.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(StartDriverFromVolume(), EFI_SUCCESS);
  GopVersion.SetVersion(u"17.0.1071");
  ASSERT_EQ(GopVersion.Install(gBS), EFI_SUCCESS);
  EXPECT_TRUE(GopVersion.LanguagesAsked().empty());
}

} // namespace
