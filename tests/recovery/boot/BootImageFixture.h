// Volumes for the boot-image tests: memory volumes on device paths, each with a label and a
// removable-media default file, the platform's protected-label registry, and PE images
// (support/PeImageBytes.h). At the end every file the code opened must be closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/MemoryVolume.h"
#include "platform/host/VolumePolicyServices.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/BootPathBytes.h"
#include "support/PeImageBytes.h"
#include "support/SimulatorTest.h"

namespace bootimage {

inline bootpath::PathBytes SataVolume(UINT8 Port) {
  return bootpath::PathBytes().Pci(0x1F, 2).Sata(Port).GptPartition(1, Port);
}
inline bootpath::PathBytes UsbVolume(UINT8 Port) {
  return bootpath::PathBytes().Pci(0x14, 0).Usb(Port).MbrPartition(1, 0xC0DE0000u + Port);
}

class BootImageTest : public SimulatorTest {
protected:
  void TearDown() override {
    for (auto &Volume : Volumes) {
      EXPECT_EQ(Volume->OpenHandleCount(), 0u)
          << "label " << std::string(Volume->Label().begin(), Volume->Label().end());
    }
    SimulatorTest::TearDown();
  }

  // A volume on Path holding Image as the removable-media default (none when Image is empty).
  EFI_HANDLE AddVolume(const bootpath::PathBytes &Path, std::u16string Label, std::vector<UINT8> Image = PeImage(),
                       EFI_HANDLE Handle = nullptr) {
    Volumes.push_back(std::make_unique<sim::MemoryVolume>());
    sim::MemoryVolume &Volume = *Volumes.back();
    Volume.SetLabel(std::move(Label));
    // A failed open leaves the handle slot undefined; a stale handle there makes closing it misuse.
    Volume.SetFailedOpensLeaveAStaleHandle(true);
    if (!Image.empty()) {
      Volume.AddFile(u"\\EFI\\BOOT\\BOOTX64.EFI", std::move(Image));
    }
    // A handle given already carries its device path (a partition's, say).
    const std::vector<UINT8> Bytes = Path.Bytes();
    EXPECT_EQ(
        Volume.Install(gBS, &Handle,
                       Handle != nullptr ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data())),
        EFI_SUCCESS);
    return Handle;
  }

  EFI_HANDLE Find(const bootpath::PathBytes &Device) {
    const std::vector<UINT8> Bytes = Device.Bytes();
    return FindBootableVolume(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()));
  }

  void ProtectLabels() {
    ASSERT_EQ(Labels.Install(gBS), EFI_SUCCESS);
    Labels.Protect(u"KX_AED");
    Labels.Protect(u"TM_AED");
  }

  sim::ProtectedLabelService Labels{Sim.Log};
  std::vector<std::unique_ptr<sim::MemoryVolume>> Volumes;
  bootpath::HandleSet Handles{Sim.BootServices()};
};

} // namespace bootimage
