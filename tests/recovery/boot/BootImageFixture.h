// Volumes for the boot-image tests: memory volumes on device paths, each with a label and a
// removable-media default file, the platform's protected-label registry, and PE images built from
// the header fields the checks read. At the end every file the code opened must be closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/MemoryVolume.h"
#include "platform/host/VolumePolicyServices.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace bootimage {

constexpr UINT16 MachineX64 = 0x8664;
constexpr UINT16 MachineIa32 = 0x014C;
constexpr UINT16 MachineArm64 = 0xAA64;
constexpr UINT16 MagicPe32 = 0x10B;
constexpr UINT16 MagicPe32Plus = 0x20B;
constexpr UINT16 SubsystemApplication = 10;
constexpr UINT16 SubsystemBootServiceDriver = 11;

struct PeFields {
  UINT16 Machine = MachineX64;
  UINT16 Subsystem = SubsystemApplication;
  UINT16 Magic = MagicPe32Plus;
  UINT32 PeOffset = 0x80;
  size_t Size = 0x400;
};

// The DOS header with its PE offset, the PE signature, the machine, the optional header's magic
// and subsystem; the rest zero.
inline std::vector<UINT8> PeImage(const PeFields &Fields = {}) {
  std::vector<UINT8> Bytes(Fields.Size, 0);
  auto Put = [&](size_t Offset, UINT64 Value, int Width) {
    for (int Index = 0; Index < Width && Offset + Index < Bytes.size(); Index++) {
      Bytes[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
  };
  Put(0, 0x5A4D, 2);
  Put(60, Fields.PeOffset, 4);
  Put(size_t{Fields.PeOffset}, 0x00004550, 4);
  Put(size_t{Fields.PeOffset} + 4, Fields.Machine, 2);
  Put(size_t{Fields.PeOffset} + 24, Fields.Magic, 2);
  Put(size_t{Fields.PeOffset} + 24 + 68, Fields.Subsystem, 2);
  return Bytes;
}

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
