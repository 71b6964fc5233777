/*
 * Sets up the simulated machine for the graphics-driver tests, starts the driver on it and reads
 * back what the driver published. SetUp puts the driver file on the volume, maps the board-ID
 * ports and defines the PCDs with neutral defaults; tests then adjust these and call
 * StartDriverFromVolume. The board-ID ports work on the shared Board member, so a test can change
 * it at any time. TearDown frees what the driver keeps, before the base class tears down.
 */
#include "GraphicsDriverTest.h"

#include <cstdio>

#include "platform/host/VariableStore.h"

namespace {

// What the volume's driver file holds; the image definition carries the same bytes.
const std::vector<UINT8> DRIVER_IMAGE_BYTES = {'D', 'i', 's', 'p', 'l', 'a', 'y', 'C', 'h', 'e', 'c', 'k'};

} // namespace

// Each %2x pair of the last two groups fills one byte of Data4 in text order, so "8B07-D48E..."
// gives 8B, 07, D4, 8E. Fields that the text does not supply stay 0.
EFI_GUID GuidOf(const char *Text) {
  unsigned int D1 = 0, D2 = 0, D3 = 0, B[8] = {};
  std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2], &B[3], &B[4], &B[5],
              &B[6], &B[7]);
  EFI_GUID Guid{D1, static_cast<UINT16>(D2), static_cast<UINT16>(D3), {}};
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = static_cast<UINT8>(B[Index]);
  }
  return Guid;
}

void GraphicsDriverTest::SetUp() {
  DisplayDriverTest::SetUp();
  InstallStatusCodes();
  ASSERT_EQ(Volume.Install(gBS, VOLUME_NAME), EFI_SUCCESS);
  sim::ImageDefinition Driver;
  Driver.Name = u"DisplayCheckDxe (firmware volume)";
  Driver.Entry = DisplayCheckEntryPoint;
  Driver.State = {"DisplayCheck", "SmmChannel"};
  Driver.Bytes = DRIVER_IMAGE_BYTES;
  Sim.RegisterImage(std::move(Driver));
  Volume.AddDriverFile(DISPLAY_CHECK_FILE_GUID, DRIVER_IMAGE_BYTES);

  Sim.Io.MapPorts(
      0x9FF, 1, [this](UINT16, UINTN) -> UINT32 { return Board.Bank; },
      [this](UINT16, UINTN, UINT32 Value) {
        Board.Bank = static_cast<UINT8>(Value);
        Board.BankWrites.push_back(Board.Bank);
      });
  // The board ID shows up in bank 12 alone; in other banks the port reads 0xFF, so code that
  // forgets to select the bank gets a wrong ID. Writes are ignored.
  Sim.Io.MapPorts(
      0x98A, 1, [this](UINT16, UINTN) -> UINT32 { return Board.Bank == 12 ? Board.BoardId : 0xFF; },
      [](UINT16, UINTN, UINT32) {});

  Sim.Pcds.Define32(nullptr, PLATFORM_ID_TOKEN, 0);
  Sim.Pcds.DefineBool(nullptr, VBT_FLAG_TOKEN, false);
  Sim.Pcds.DefineBool(nullptr, SKIP_AMD_GOP_DRIVER_TOKEN, false);
  Sim.Pcds.DefineBool(nullptr, SKIP_NVIDIA_GOP_DRIVER_TOKEN, false);
}

void GraphicsDriverTest::TearDown() {
  for (VOID *Buffer : Volume.HandedOut()) {
    // Buffers that the driver has already freed are no longer owned and must not be freed again.
    if (Sim.Memory.Owns(Buffer)) {
      EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
    }
  }
  for (const sim::Allocation &Kept : Sim.Memory.Outstanding()) {
    // Limited to NVS pages, so other forgotten page allocations remain visible to the leak check.
    if (Kept.Pages && Kept.Type == EfiACPIMemoryNVS) {
      EXPECT_EQ(gBS->FreePages(reinterpret_cast<UINTN>(Kept.Address), Kept.Size / EFI_PAGE_SIZE), EFI_SUCCESS);
    }
  }
  DisplayDriverTest::TearDown();
}

EFI_STATUS GraphicsDriverTest::StartDriverFromVolume() {
  std::vector<UINT8> Path = Volume.FilePath(DISPLAY_CHECK_FILE_GUID);
  EFI_HANDLE Image = nullptr;
  // With no source buffer given, the image has to be read through its device path, which ties the
  // loaded driver to the volume.
  EFI_STATUS Status = gBS->LoadImage(FALSE, Sim.Boot().Images.FirmwareImage(),
                                     reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, &Image);
  return Status != EFI_SUCCESS ? Status : gBS->StartImage(Image, nullptr, nullptr);
}

sim::PciFunction &GraphicsDriverTest::AddIntelIntegrated(std::vector<UINT8> Rom) {
  AddHostBridge(INTEL);
  return AddDisplay(0, 2, 0, INTEL, 0x9A49, {{2, 0}}, std::move(Rom));
}

std::optional<UINT64> GraphicsDriverTest::VbtAddressVariable() const {
  auto Value = Sim.Variables.Get(INTEL_VBT_START_ADDRESS_VARIABLE_NAME, INTEL_VBT_START_ADDRESS_VARIABLE_GUID);
  // A variable of another size counts as absent, so the copy below fills all eight bytes of
  // Address.
  if (!Value || Value->Data.size() != 8) {
    return std::nullopt;
  }
  UINT64 Address = 0;
  std::memcpy(&Address, Value->Data.data(), 8);
  return Address;
}

std::optional<UINT32> GraphicsDriverTest::VbtSizeVariable() const {
  auto Value = Sim.Variables.Get(INTEL_VBT_SIZE_VARIABLE_NAME, INTEL_VBT_SIZE_VARIABLE_GUID);
  if (!Value || Value->Data.size() != 4) {
    return std::nullopt;
  }
  UINT32 Size = 0;
  std::memcpy(&Size, Value->Data.data(), 4);
  return Size;
}

GOP_PLATFORM_POLICY_PROTOCOL *GraphicsDriverTest::GopPolicy() {
  auto Handles = Sim.Boot().Protocols.HandlesWith(GOP_PLATFORM_POLICY_PROTOCOL_GUID);
  return Handles.empty() ? nullptr
                         : static_cast<GOP_PLATFORM_POLICY_PROTOCOL *>(
                               Sim.Boot().Protocols.Interface(Handles.front(), GOP_PLATFORM_POLICY_PROTOCOL_GUID));
}
