// The simulator's firmware volume, configuration routing and form browser behave as the UEFI and
// PI interfaces describe them: reads into a caller's buffer never pass it or the section, images
// load from firmware-file paths, and ConfigToBlock takes configuration strings apart byte by byte.
#include <cstring>

#include "platform/host/FirmwareVolumeModel.h"
#include "platform/host/SetupBrowserServices.h"
#include "platform/uefi/LoadedImage.h"
#include "support/SimulatorTest.h"

namespace {

// Exercises the simulator's firmware volume, configuration routing and form browser through their
// protocols and the boot services, as a driver would use them. The volume tests fill a freshly
// installed volume with files, then read them back by file GUID, section type and instance, or
// load an image from them. ConfigToBlock runs over a table of strings, each applied to a block of
// marker bytes so that untouched bytes stand out. The browser test asks for the needed size first
// and then fetches the text.
constexpr EFI_GUID VOLUME = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID RAW_FILE = {0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};
constexpr EFI_GUID DRIVER_FILE = {0x12345678, 0x9abc, 0xdef0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

class FirmwareVolumeTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Volume.Install(gBS, VOLUME), EFI_SUCCESS);
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv() { return &Volume.Fv.Protocol; }
  // Sim belongs to the base fixture, so its log exists before this member is built and outlives
  // it.
  sim::FirmwareVolume Volume{Sim.Log};
};

TEST_F(FirmwareVolumeTest, CallersBufferGetsNoMoreThanItHoldsOrTheSectionHas) {
  Volume.AddRawFile(RAW_FILE, {1, 2, 3, 4, 5, 6});
  // The vector holds four bytes but Size offers only three. The fourth is a guard that must keep
  // its 0xEE.
  std::vector<UINT8> Small(4, 0xEE);
  VOID *Buffer = Small.data();
  UINTN Size = 3;
  UINT32 Authentication = 0;
  // A buffer that is too small still receives what fits, and the result is a warning rather than
  // an error. Callers must therefore compare the status with EFI_SUCCESS to notice the truncation.
  EXPECT_EQ(Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6u) << "the section's real size comes back";
  EXPECT_EQ(Small, (std::vector<UINT8>{1, 2, 3, 0xEE}));

  std::vector<UINT8> Large(10, 0xEE);
  Buffer = Large.data();
  Size = Large.size();
  EXPECT_EQ(Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  // Size shrinks from the buffer's 10 bytes to the section's 6, and the tail of the buffer stays
  // untouched.
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Large, (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(FirmwareVolumeTest, AllocatedReadIsPoolTheCallerFrees) {
  Volume.AddRawFile(RAW_FILE, {9, 8, 7});
  // A null buffer pointer asks the volume to allocate the memory, so the incoming Size doesn't
  // limit the read.
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  ASSERT_EQ(Size, 3u);
  EXPECT_EQ(std::memcmp(Buffer, "\x09\x08\x07", 3), 0);
  EXPECT_TRUE(Sim.Memory.Owns(Buffer));
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
}

// A sweep fails one read after another by its number, ReadFile and ReadSection alike.
TEST_F(FirmwareVolumeTest, TheNthReadFailsAndOnlyThatOne) {
  Volume.AddRawFile(RAW_FILE, {9, 8, 7});
  UINT8 Byte = 0;
  UINT32 Authentication = 0;
  // A one-byte buffer for a three-byte section makes a normal read end in a warning. That tells it
  // apart from both the injected error and the success of the File read.
  const auto Section = [&] {
    VOID *Buffer = &Byte;
    UINTN Size = 1;
    return Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication);
  };
  // A null buffer asks only for the file's size and type, which succeeds and still counts as a
  // read.
  const auto File = [&] {
    UINTN Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    return Fv()->ReadFile(Fv(), &RAW_FILE, nullptr, &Size, &Type, &Attributes, &Authentication);
  };
  const unsigned long Before = Volume.ReadCount();
  // The second read from here is the File call. The failure is used up there, so the next File
  // call succeeds.
  Volume.FailReadAt(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Section(), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(File(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Section(), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(File(), EFI_SUCCESS);
  // The failed read is counted too, so a sweep can use the count from a clean run as its upper
  // limit.
  EXPECT_EQ(Volume.ReadCount() - Before, 4u);
}

TEST_F(FirmwareVolumeTest, MissingFileSectionOrInstanceIsNotFound) {
  Volume.AddFile(RAW_FILE, sim::EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, {1}}, {EFI_SECTION_RAW, {2}}});
  std::vector<UINT8> Byte(1, 0);
  VOID *Buffer = Byte.data();
  UINTN Size = 1;
  UINT32 Authentication = 0;
  // Instances count from zero within one section type, so instance 1 is the second raw section,
  // whose byte is 2.
  EXPECT_EQ(Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_RAW, 1, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Byte[0], 2);
  // These three lookups miss at different levels: the instance, the section type and the file
  // itself.
  EXPECT_EQ(Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_RAW, 2, &Buffer, &Size, &Authentication), EFI_NOT_FOUND);
  EXPECT_EQ(Fv()->ReadSection(Fv(), &RAW_FILE, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication), EFI_NOT_FOUND);
  EXPECT_EQ(Fv()->ReadSection(Fv(), &DRIVER_FILE, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, ReadFileGivesTheSectionsWithTheirHeaders) {
  Volume.AddFile(RAW_FILE, sim::EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, {1, 2}}, {EFI_SECTION_RAW, {3}}});
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(Fv()->ReadFile(Fv(), &RAW_FILE, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  // Each section has a 4-byte header, giving 4 + 2 = 6 and 4 + 1 = 5 bytes. Sections start on
  // 4-byte boundaries, so 8 + 5 = 13, with no padding after the last one.
  EXPECT_EQ(Size, 13u) << "6-byte section, padding to 8, 5-byte section";
  EXPECT_EQ(Type, sim::EFI_FV_FILETYPE_FREEFORM);
}

// The entry function receives only its image handle and the system table, so it passes its finding
// to the test through this global.
EFI_HANDLE gStartedDevice = nullptr;
// Looks up the loaded-image protocol on its own handle to learn which device the image came from.
EFI_STATUS EFIAPI VolumeDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Interface = nullptr;
  (void)SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  gStartedDevice = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  return EFI_SUCCESS;
}

TEST_F(FirmwareVolumeTest, ImageLoadsFromAFirmwareFilePathWithTheVolumeAsDevice) {
  sim::ImageDefinition Driver;
  Driver.Name = u"VolumeDriver";
  Driver.Entry = VolumeDriverEntry;
  // The same bytes are registered with the simulator and stored in the volume's file. They are not
  // runnable code, so starting the image calls the registered entry function.
  Driver.Bytes = {'p', 'e', '3', '2'};
  Sim.RegisterImage(Driver);
  Volume.AddDriverFile(DRIVER_FILE, Driver.Bytes);
  // The vector owns the path bytes and must stay alive for both LoadImage calls, which receive a
  // pointer into it.
  std::vector<UINT8> Path = Volume.FilePath(DRIVER_FILE);
  EFI_HANDLE Image = nullptr;
  // No source buffer is given, so the image has to be found through the device path, which leads
  // to the file in the volume.
  ASSERT_EQ(gBS->LoadImage(TRUE, Sim.Boot().Images.FirmwareImage(),
                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, &Image),
            EFI_SUCCESS);
  // Clearing the global ensures that a match below comes from this start and not from an earlier
  // value.
  gStartedDevice = nullptr;
  ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gStartedDevice, Volume.Handle());

  // The path is unchanged but its file is gone, so the same load now fails.
  Volume.RemoveFile(DRIVER_FILE);
  EXPECT_EQ(gBS->LoadImage(TRUE, Sim.Boot().Images.FirmwareImage(),
                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, &Image),
            EFI_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------

struct ConfigCase {
  const char *Name;
  std::u16string Response;
  // This is both the real length of the block and the size passed to ConfigToBlock.
  UINTN BlockSize;
  EFI_STATUS Status;
  std::vector<UINT8> Block; // after the call, from a block of 0xEE bytes
};

class ConfigToBlockTest : public SimulatorTest, public ::testing::WithParamInterface<ConfigCase> {};

// Identifies the configuration in front of the OFFSET, WIDTH and VALUE triples. The NoHeader case
// shows that a string without it is refused.
constexpr const char16_t *HEADER = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

TEST_P(ConfigToBlockTest, TriplesBecomeBytes) {
  const ConfigCase &Case = GetParam();
  sim::ConfigRouting Routing(Sim.Log);
  ASSERT_EQ(Routing.Install(gBS), EFI_SUCCESS);
  std::vector<UINT8> Block(Case.BlockSize, 0xEE);
  UINTN Size = Case.BlockSize;
  CHAR16 *Progress = nullptr;
  EXPECT_EQ(Routing.Service.Protocol.ConfigToBlock(&Routing.Service.Protocol, Case.Response.c_str(), Block.data(),
                                                   &Size, &Progress),
            Case.Status);
  // The block is compared for failing cases as well, since triples applied before the failure
  // remain in it.
  EXPECT_EQ(Block, Case.Block);
  // Progress must be set whatever the status, so that a caller can tell how far the string was
  // understood.
  EXPECT_NE(Progress, nullptr);
}

// Numbers are hexadecimal, and a value is stored lowest byte first. With offset 1 and width 2,
// 0a0b puts 0x0B at index 1 and 0x0A at index 2, leaving both neighbours at 0xEE. Triples apply in
// order without rollback: in BeyondTheBlock the first byte stays written although offset 4 lies
// outside the 3-byte block. A value too long for its width, such as 0102 for one byte, is refused
// before anything is stored.
INSTANTIATE_TEST_SUITE_P(
    Responses, ConfigToBlockTest,
    ::testing::Values(
        ConfigCase{.Name = "ValueIsANumberStoredLittleEndian",
                   .Response = std::u16string(HEADER) + u"&OFFSET=0001&WIDTH=0002&VALUE=0a0b",
                   .BlockSize = 4,
                   .Status = EFI_SUCCESS,
                   .Block = {0xEE, 0x0B, 0x0A, 0xEE}},
        ConfigCase{.Name = "ShortValueIsZeroExtended",
                   .Response = std::u16string(HEADER) + u"&OFFSET=0&WIDTH=2&VALUE=7",
                   .BlockSize = 2,
                   .Status = EFI_SUCCESS,
                   .Block = {0x07, 0x00}},
        ConfigCase{.Name = "SeveralTriples",
                   .Response = std::u16string(HEADER) + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=2&WIDTH=1&VALUE=03",
                   .BlockSize = 3,
                   .Status = EFI_SUCCESS,
                   .Block = {0x01, 0xEE, 0x03}},
        ConfigCase{.Name = "BeyondTheBlock",
                   .Response = std::u16string(HEADER) + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=4&WIDTH=1&VALUE=03",
                   .BlockSize = 3,
                   .Status = EFI_BUFFER_TOO_SMALL,
                   .Block = {0x01, 0xEE, 0xEE}},
        ConfigCase{.Name = "NoHeader",
                   .Response = u"OFFSET=0&WIDTH=1&VALUE=01",
                   .BlockSize = 1,
                   .Status = EFI_INVALID_PARAMETER,
                   .Block = {0xEE}},
        ConfigCase{.Name = "ValueLongerThanItsWidth",
                   .Response = std::u16string(HEADER) + u"&OFFSET=0&WIDTH=1&VALUE=0102",
                   .BlockSize = 2,
                   .Status = EFI_INVALID_PARAMETER,
                   .Block = {0xEE, 0xEE}},
        ConfigCase{.Name = "UnknownElement",
                   .Response = std::u16string(HEADER) + u"&ALTCFG=0001",
                   .BlockSize = 1,
                   .Status = EFI_INVALID_PARAMETER,
                   .Block = {0xEE}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SimulatorTest, BrowserAnswersSizesInBytesAndTheStorageAsAConfigString) {
  sim::FormBrowser Browser(Sim.Log);
  ASSERT_EQ(Browser.Install(gBS), EFI_SUCCESS);
  const EFI_GUID Guid = VOLUME;
  Browser.SetStorage(Guid, u"Setting", {0x01, 0x02});
  UINTN Size = 0;
  // The first call passes no buffer and a size of zero, only to learn how much room is needed.
  EXPECT_EQ(
      Browser.Service.Protocol.BrowserCallback(&Browser.Service.Protocol, &Size, nullptr, TRUE, &Guid, u"Setting"),
      EFI_BUFFER_TOO_SMALL);
  // The stored bytes 01 02 are read as a little-endian number, so they appear as 0201.
  const std::u16string Expected = u"OFFSET=0000&WIDTH=0002&VALUE=0201";
  // The text has 33 characters. With the terminator that makes 34, or 68 bytes.
  EXPECT_EQ(Size, (Expected.size() + 1) * sizeof(CHAR16));
  // Size is in bytes, so it is divided to get a count of characters.
  std::vector<CHAR16> Results(Size / sizeof(CHAR16));
  EXPECT_EQ(Browser.Service.Protocol.BrowserCallback(&Browser.Service.Protocol, &Size, Results.data(), TRUE, &Guid,
                                                     u"Setting"),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Results.data()), Expected);
  // The GUID matches but the name does not, and both are needed to find a storage.
  EXPECT_EQ(
      Browser.Service.Protocol.BrowserCallback(&Browser.Service.Protocol, &Size, Results.data(), TRUE, &Guid, u"Other"),
      EFI_NOT_FOUND);
}

} // namespace
