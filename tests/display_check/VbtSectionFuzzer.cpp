// Video BIOS tables and configuration-block tables from nobody we trust: the VBT section comes
// from flash, the block table from another component. Whatever they hold, loading the table
// reads nothing past the section, publishes exactly its size and the flag of byte 0x137 only when
// the section has that byte, and the graphics block is found and written only inside the table.
//
// Input: two bytes of VBT length, the VBT section, then the configuration-block table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "display_check/DisplayCheckInternal.h"
#include "platform/host/FirmwareVolumeModel.h"
#include "platform/services/GraphicsDriverServices.h"
#include "support/FuzzedFirmware.h"

namespace {

constexpr EFI_GUID VOLUME = {0x6e0d3a52, 0x21c4, 0x4f0b, {0x9d, 0x1a, 0x5a, 0x52, 0x7c, 0x31, 0x08, 0x44}};
constexpr EFI_GUID LOADER_FILE = {0x0c0ffee0, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Board ID port unclaimed (0xFF: class 15), platform id 0: the last file of the table.
constexpr EFI_GUID VBT_FILE = {0x36cb920a, 0x214d, 0x48b4, {0x8b, 0x07, 0xd4, 0x8e, 0xe7, 0x64, 0x9c, 0x8c}};
const std::vector<UINT8> LOADER_BYTES = {'v', 'b', 't', '-', 'f', 'u', 'z', 'z'};

// An image of this volume, so that the code under test finds the volume as its own.
EFI_STATUS EFIAPI LoaderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}

struct Platform {
  sim::FirmwareVolume Volume;
  EFI_HANDLE PolicyHandle = nullptr;
  std::vector<UINT8> PolicyTable = std::vector<UINT8>(sizeof(CONFIG_BLOCK_TABLE_HEADER), 0);

  explicit Platform(sim::Simulator &Sim) : Volume(Sim.Log) {
    Sim.Log.Clear();
    if (Sim.Pcds.Install(gBS) != EFI_SUCCESS || Volume.Install(gBS, VOLUME) != EFI_SUCCESS) {
      FuzzFailure("vbt_section_fuzzer", "platform set-up failed");
    }
    Sim.Pcds.DefineBool(nullptr, VBT_FLAG_TOKEN, false);
    sim::ImageDefinition Loader;
    Loader.Name = u"VbtFuzzLoader.efi";
    Loader.Entry = LoaderEntry;
    Loader.Bytes = LOADER_BYTES;
    Sim.RegisterImage(std::move(Loader));
    Volume.AddDriverFile(LOADER_FILE, LOADER_BYTES);
    std::vector<UINT8> Path = Volume.FilePath(LOADER_FILE);
    EFI_HANDLE Image = nullptr;
    if (gBS->LoadImage(FALSE, Sim.Boot().Images.FirmwareImage(),
                       reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, &Image) != EFI_SUCCESS ||
        gBS->StartImage(Image, nullptr, nullptr) != EFI_SUCCESS ||
        gBS->InstallProtocolInterface(&PolicyHandle, &INTEL_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                      PolicyTable.data()) != EFI_SUCCESS) {
      FuzzFailure("vbt_section_fuzzer", "loader image could not start");
    }
  }
};

Platform &ThePlatform() {
  static Platform *Instance = new Platform(FuzzedFirmware());
  return *Instance;
}

// The table as given, laid into exactly as many bytes as its header's total size promises (never
// fewer than the header itself): the header is the owner's word, the blocks are what it may get
// wrong, and a read past the promised size meets the end of the buffer.
void InstallPolicyTable(Platform &P, const UINT8 *Data, size_t Size) {
  std::vector<UINT8> Table(Data, Data + Size);
  Table.resize(std::max(Table.size(), sizeof(CONFIG_BLOCK_TABLE_HEADER)), 0);
  const size_t Promised = Table[2] | (Table[3] << 8);
  Table.resize(std::max(Promised, sizeof(CONFIG_BLOCK_TABLE_HEADER)), 0);
  Table.shrink_to_fit();
  if (gBS->ReinstallProtocolInterface(P.PolicyHandle, &INTEL_POLICY_PROTOCOL_GUID, P.PolicyTable.data(),
                                      Table.data()) != EFI_SUCCESS) {
    FuzzFailure("vbt_section_fuzzer", "policy table could not be replaced");
  }
  P.PolicyTable = std::move(Table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator &Sim = FuzzedFirmware();
  Platform &P = ThePlatform();
  if (Size < 2) {
    return 0;
  }
  const size_t VbtSize = std::min<size_t>(Data[0] | (Data[1] << 8), Size - 2);
  const std::vector<UINT8> Vbt(Data + 2, Data + 2 + VbtSize);
  P.Volume.AddRawFile(VBT_FILE, Vbt);
  InstallPolicyTable(P, Data + 2 + VbtSize, Size - 2 - VbtSize);
  const std::vector<UINT8> TableBefore = P.PolicyTable;
  Sim.Pcds.DefineBool(nullptr, VBT_FLAG_TOKEN, false);

  if (LoadIntelVbt() != EFI_SUCCESS) {
    FuzzFailure("vbt_section_fuzzer", "a readable section was not published");
  }
  UINT32 Published = 0;
  if (ReadVbtSizeVariable(&Published) != EFI_SUCCESS || Published != VbtSize) {
    FuzzFailure("vbt_section_fuzzer", "published size differs from the section's");
  }
  const bool Flag = VbtSize > 0x137 && (Vbt[0x137] & 0x80) != 0;
  if ((Sim.Pcds.Number(nullptr, VBT_FLAG_TOKEN) != 0) != Flag) {
    FuzzFailure("vbt_section_fuzzer", "flag does not follow byte 0x137");
  }

  CONFIG_BLOCK_HEADER *Block = nullptr;
  const UINTN Total = static_cast<UINTN>(P.PolicyTable[2] | (P.PolicyTable[3] << 8));
  if (FindConfigBlock(P.PolicyTable.data(), &GRAPHICS_CONFIG_BLOCK_GUID, &Block) == EFI_SUCCESS) {
    const auto Offset = static_cast<size_t>(reinterpret_cast<UINT8 *>(Block) - P.PolicyTable.data());
    const size_t BlockSize = reinterpret_cast<UINT8 *>(Block)[2] | (reinterpret_cast<UINT8 *>(Block)[3] << 8);
    if (Offset < sizeof(CONFIG_BLOCK_TABLE_HEADER) ||
        Offset + BlockSize > std::min<size_t>(Total, P.PolicyTable.size())) {
      FuzzFailure("vbt_section_fuzzer", "a block outside the table was found");
    }
  }
  UpdateGraphicsConfigBlock();
  // Outside the graphics block nothing may change.
  if (Block == nullptr && P.PolicyTable != TableBefore) {
    FuzzFailure("vbt_section_fuzzer", "a table without a graphics block was written");
  }

  for (VOID *Buffer : P.Volume.HandedOut()) {
    if (Sim.Memory.Owns(Buffer)) {
      (void)gBS->FreePool(Buffer);
    }
  }
  return 0;
}
