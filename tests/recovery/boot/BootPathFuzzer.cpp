// Any bytes as the device path of a load option, the way another component or the operating
// system may have written it: the validity check must stay within the bytes, and a path it accepts
// must resolve to an image or to nothing without a crash, a leak or a file left open. The firmware
// holds a SATA volume and a USB stick, each with a removable-media default.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/MemoryVolume.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/BootPathBytes.h"
#include "support/FuzzedFirmware.h"
#include "support/PeImageBytes.h"

namespace {

[[noreturn]] void Fail(const char *What) { FuzzFailure("boot path fuzzer", What); }

struct Firmware {
  Firmware() : Sim(FuzzedFirmware()) {
    Add(bootpath::PathBytes().Pci(0x1F, 2).Sata(0).GptPartition(1, 0), u"DATA");
    Add(bootpath::PathBytes().Pci(0x14, 0).Usb(3).MbrPartition(1, 0xC0DE0003u), u"STICK");
  }
  void Add(const bootpath::PathBytes &Path, std::u16string Label) {
    Volumes.push_back(std::make_unique<sim::MemoryVolume>());
    sim::MemoryVolume &Volume = *Volumes.back();
    Volume.SetLabel(std::move(Label));
    Volume.AddFile(u"\\EFI\\BOOT\\BOOTX64.EFI", bootimage::PeImage());
    Paths.push_back(Path.Bytes());
    EFI_HANDLE Handle = nullptr;
    if (Volume.Install(gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data())) !=
        EFI_SUCCESS) {
      Fail("the volumes could not be installed");
    }
  }
  sim::Simulator &Sim;
  std::vector<std::unique_ptr<sim::MemoryVolume>> Volumes;
  std::vector<std::vector<UINT8>> Paths;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Firmware *Platform = new Firmware(); // kept across runs, as FuzzedFirmware is
  Platform->Sim.Log.Clear();
  // The bytes sit in a buffer of exactly their size, so any read past them is caught.
  std::vector<UINT8> Bytes(Data, Data + Size);
  if (!IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()), Bytes.size())) {
    return 0;
  }
  const size_t Before = Platform->Sim.Memory.Outstanding().size();
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, Bytes.data()));
  if (Path == nullptr) {
    Fail("no pool for the path");
  }
  UINTN ImageSize = 0;
  VOID *Image = ResolveLoadOptionImage(&Path, &ImageSize);
  if (Image != nullptr) {
    if (Path == nullptr || ImageSize == 0) {
      Fail("an image came back without its path or size");
    }
    if (!IsDevicePathValid(Path, GetDevicePathSize(Path))) {
      Fail("the full path handed back is malformed");
    }
    FreePool(Image);
  } else if (Path != nullptr) {
    Fail("a failed resolution left the path allocated");
  }
  if (Path != nullptr) {
    FreePool(Path);
  }
  for (const auto &Volume : Platform->Volumes) {
    if (Volume->OpenHandleCount() != 0) {
      Fail("a file was left open");
    }
  }
  if (Platform->Sim.Memory.Outstanding().size() > Before || !Platform->Sim.Faults().empty()) {
    Fail("a resolution leaked or misused the firmware");
  }
  return 0;
}
