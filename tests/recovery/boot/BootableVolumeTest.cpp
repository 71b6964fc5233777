/*
 * Checks which volume a recovery search may choose, by running IsBootableImage and Find against
 * simulated volumes. The first tests vary the headers of a good PE image and check the verdict;
 * the later ones add several volumes to one fixture and check which handle comes back for a device
 * path. Where more than one volume qualifies, the one added first is expected, so the order of the
 * AddVolume calls matters. An injected failure hits one operation and is then used up, which lets
 * a test repeat the same call and see the normal answer.
 */
#include <gtest/gtest.h>

#include "BootImageFixture.h"
#include "platform/host/BlockDevice.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/AllocationFailures.h"

namespace {

using namespace bootimage;
using bootpath::PathBytes;

using BootableImageTest = BootImageTest;

// The offset rows work around the 264 bytes that must follow the PE offset in a file of 0x400
// bytes: an offset of 0x400 - 264 = 760 leaves exactly 264 and passes, while 0x400 - 100 = 924
// leaves only 100 and fails.
TEST_F(BootableImageTest, OnlyAnX64ApplicationWithSoundHeadersIsBootable) {
  std::vector<UINT8> Short = PeImage();
  // One byte less than the 64-byte DOS header, so the PE offset held in bytes 60 to 63 is
  // incomplete.
  Short.resize(63);
  std::vector<UINT8> NoMz = PeImage();
  NoMz[0] = 'Z';
  std::vector<UINT8> BadSignature = PeImage();
  // The signature is P, E, 0, 0 and starts at 0x80 here. Only its fourth byte changes, so
  // comparing just the two letters would accept this image.
  BadSignature[0x80 + 3] = 1;
  struct Case {
    const char *What;
    std::vector<UINT8> Image;
    bool Bootable;
  } Cases[] = {
      {"x64 application, PE32+", PeImage(), true},
      // The magic may name either optional-header kind; the machine and subsystem decide.
      {"x64 application with a PE32 magic", PeImage({.Magic = MagicPe32}), true},
      {"IA-32 application", PeImage({.Machine = MachineIa32, .Magic = MagicPe32}), false},
      {"ARM64 application", PeImage({.Machine = MachineArm64}), false},
      {"x64 boot-service driver", PeImage({.Subsystem = SubsystemBootServiceDriver}), false},
      {"x64 runtime driver", PeImage({.Subsystem = 12}), false},
      {"ROM optional header", PeImage({.Magic = 0x107}), false},
      {"no MZ", NoMz, false},
      {"PE signature broken", BadSignature, false},
      {"shorter than a DOS header", Short, false},
      {"PE offset at the file's end", PeImage({.PeOffset = 0x400}), false},
      {"PE offset far outside", PeImage({.PeOffset = 0xFFFFFFF0u}), false},
      {"PE header cut off by the end", PeImage({.PeOffset = 0x400 - 100}), false},
      {"PE header ending exactly at the end", PeImage({.PeOffset = 0x400 - 264}), true},
  };
  for (const Case &Each : Cases) {
    // The number of volumes so far becomes the SATA port, so each case has a device path of its
    // own.
    EFI_HANDLE Volume = AddVolume(SataVolume(static_cast<UINT8>(Volumes.size())), u"DATA", Each.Image);
    EXPECT_EQ(IsBootableImage(Volume), Each.Bootable ? TRUE : FALSE) << Each.What;
  }
}

TEST_F(BootableImageTest, MissingOrUnopenableDefaultFileIsNotBootable) {
  EXPECT_FALSE(IsBootableImage(AddVolume(SataVolume(0), u"EMPTY", {})));

  EFI_HANDLE Folder = AddVolume(SataVolume(1), u"FOLDER", {});
  // A directory under the loader's name makes the path exist without there being a file to read.
  Volumes.back()->AddDirectory(u"\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_FALSE(IsBootableImage(Folder));

  EFI_HANDLE Failing = AddVolume(SataVolume(2), u"FAILING");
  Volumes.back()->FailNext(sim::FileOperation::Read, u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_DEVICE_ERROR);
  EXPECT_FALSE(IsBootableImage(Failing));
  // The call before used up the read error. Success now shows that the image was good and that the
  // error alone caused the refusal.
  EXPECT_TRUE(IsBootableImage(Failing));

  EXPECT_FALSE(IsBootableImage(Handles.Add(SataVolume(3)))); // no file system at all
}

using FindBootableVolumeTest = BootImageTest;

TEST_F(FindBootableVolumeTest, ProtectedLabelsAreNeverChosenEvenOnUsb) {
  ProtectLabels();
  AddVolume(UsbVolume(1), u"KX_AED");
  AddVolume(SataVolume(0), u"tm_aed");
  EFI_HANDLE Stick = AddVolume(UsbVolume(2), u"STICK");

  EXPECT_EQ(Find(UsbVolume(1)), nullptr);
  EXPECT_EQ(Find(SataVolume(0)), nullptr);
  // An empty device path is a prefix of every volume path, so this search has to pass over both
  // protected volumes before it reaches the stick.
  EXPECT_EQ(Find(PathBytes()), Stick);
}

TEST_F(FindBootableVolumeTest, WithoutTheRegistryLabelsDoNotMatter) {
  EFI_HANDLE Aed = AddVolume(UsbVolume(1), u"KX_AED");
  // The label is the one refused in the test above; without ProtectLabels nothing bars it.
  EXPECT_EQ(Find(UsbVolume(1)), Aed);
}

TEST_F(FindBootableVolumeTest, ExclusionMarkerSkipsAVolumeUnlessItIsOnUsb) {
  EFI_HANDLE Internal = AddVolume(SataVolume(0), u"SERVICE");
  EFI_HANDLE Stick = AddVolume(UsbVolume(3), u"SERVICE");
  ASSERT_EQ(sim::InstallExcludedVolumeMarker(gBS, Internal), EFI_SUCCESS);
  ASSERT_EQ(sim::InstallExcludedVolumeMarker(gBS, Stick), EFI_SUCCESS);

  EXPECT_EQ(Find(SataVolume(0)), nullptr);
  EXPECT_EQ(Find(UsbVolume(3)), Stick);
  // Both volumes match the empty path and the internal one was added first, so this result needs
  // the marker to rule out one and be ignored on the other.
  EXPECT_EQ(Find(PathBytes()), Stick);
}

// The device path must run out before the volume path does, with every node equal up to there. A
// shorter device path can therefore match several volumes, and the first one added wins.
TEST_F(FindBootableVolumeTest, DevicePathMustBeAPrefixOfTheVolumePath) {
  AddVolume(SataVolume(0), u"FIRST");
  EFI_HANDLE Second = AddVolume(SataVolume(1), u"SECOND");
  EFI_HANDLE Folder = AddVolume(PathBytes().Pci(0x1C, 4).Sata(1).GptPartition(2, 9), u"THIRD");

  struct Case {
    const char *What;
    PathBytes Device;
    EFI_HANDLE Expected;
  } Cases[] = {
      {"the disk", PathBytes().Pci(0x1F, 2).Sata(1), Second},
      {"the partition itself", SataVolume(1), Second},
      {"the controller: first volume on it", PathBytes().Pci(0x1F, 2), Volumes[0]->Handle()},
      {"longer than the volume path", SataVolume(1).File(u"\\EFI"), nullptr},
      {"differs within its length", PathBytes().Pci(0x1F, 3).Sata(1), nullptr},
      {"other controller", PathBytes().Pci(0x1C, 4), Folder},
      {"empty path", PathBytes(), Volumes[0]->Handle()},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Find(Each.Device), Each.Expected) << Each.What;
  }
}

TEST_F(FindBootableVolumeTest, VolumesWithoutABootableDefaultAreSkipped) {
  AddVolume(SataVolume(0), u"IA32", PeImage({.Machine = MachineIa32, .Magic = MagicPe32}));
  AddVolume(SataVolume(1), u"DRIVER", PeImage({.Subsystem = SubsystemBootServiceDriver}));
  AddVolume(SataVolume(2), u"NONE", {});
  EFI_HANDLE Good = AddVolume(SataVolume(3), u"GOOD");

  // All four volumes sit on this controller, so the search must go on past a wrong machine, a
  // wrong subsystem and a missing file instead of giving up at the first match.
  EXPECT_EQ(Find(PathBytes().Pci(0x1F, 2)), Good);
}

TEST_F(FindBootableVolumeTest, UnreadableLabelLeavesTheVolumeToTheOtherRules) {
  ProtectLabels();
  EFI_HANDLE Aed = AddVolume(UsbVolume(1), u"KX_AED");
  // The label read is the first to open the root; the failure is used up by it.
  Volumes.back()->FailNext(sim::FileOperation::OpenVolume, u"", EFI_DEVICE_ERROR);
  EXPECT_EQ(Find(UsbVolume(1)), Aed);

  // This time the root opens and the query for the label fails, with the same outcome.
  Volumes.back()->FailNext(sim::FileOperation::GetInfo, u"", EFI_DEVICE_ERROR);
  EXPECT_EQ(Find(UsbVolume(1)), Aed);
  // With no failure pending the label is read again and the protection holds, so the earlier
  // results came from the failed reads alone.
  EXPECT_EQ(Find(UsbVolume(1)), nullptr);
}

TEST_F(FindBootableVolumeTest, BlockDeviceIsConnectedAndReadOnceBeforeTheSearch) {
  std::unique_ptr<sim::DiskDevice> Disk = sim::MakeSparseDisk(512, 4096);
  const PathBytes DiskPath = PathBytes().Pci(0x14, 0).Usb(5);
  ASSERT_EQ(Disk->Install(gBS, DiskPath.Bytes()), EFI_SUCCESS);
  EFI_HANDLE Volume = nullptr;
  std::vector<std::pair<EFI_HANDLE, BOOLEAN>> Connected;
  // Connecting the stick is what makes its file system appear.
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN Recursive) {
    Connected.push_back({Handle, Recursive});
    // Only the first connect of the disk adds the volume; a repeated connect must not install a
    // second one.
    if (Handle == Disk->Handle() && Volume == nullptr) {
      Volume = AddVolume(PathBytes(DiskPath).MbrPartition(1, 0x5555), u"STICK");
    }
    return EFI_SUCCESS;
  });
  // A media change shows on the first access after it; the search's own read takes it.
  Disk->Storage().FailRead(1, EFI_MEDIA_CHANGED);

  // EXPECT_EQ takes its arguments by reference, so Volume is compared with the value the connector
  // stored during Find, not with the null it held before.
  EXPECT_EQ(Find(DiskPath), Volume);
  // Without this, a search that found nothing and connected nothing would pass the line above,
  // null against null.
  ASSERT_NE(Volume, nullptr);
  EXPECT_EQ(Connected, (std::vector<std::pair<EFI_HANDLE, BOOLEAN>>{{Disk->Handle(), TRUE}}));
  std::vector<UINT8> Block(512);
  // Success here proves that the search already took the media change; otherwise this read would
  // be the first and would fail.
  EXPECT_EQ(Disk->BlockIo()->ReadBlocks(Disk->BlockIo(), Disk->Media.MediaId, 0, Block.size(), Block.data()),
            EFI_SUCCESS);
}

TEST_F(FindBootableVolumeTest, DeviceWithoutBlockIoOrFileSystemIsConnected) {
  // No handle carries the full path searched for below. The controller is the nearest one along
  // it, so that is the handle expected to be connected, recursively.
  EFI_HANDLE Controller = Handles.Add(PathBytes().Pci(0x14, 0));
  std::vector<std::pair<EFI_HANDLE, BOOLEAN>> Connected;
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN Recursive) {
    Connected.push_back({Handle, Recursive});
    return EFI_SUCCESS;
  });
  EFI_HANDLE Stick = AddVolume(UsbVolume(2), u"STICK");

  EXPECT_EQ(Find(PathBytes().Pci(0x14, 0).Usb(2)), Stick);
  EXPECT_EQ(Connected, (std::vector<std::pair<EFI_HANDLE, BOOLEAN>>{{Controller, TRUE}}));
  Connected.clear();
  EXPECT_EQ(Find(UsbVolume(2)), Stick); // a file system already there needs no connecting
  EXPECT_TRUE(Connected.empty());
}

TEST_F(FindBootableVolumeTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  ProtectLabels();
  AddVolume(UsbVolume(1), u"KX_AED");
  EFI_HANDLE Stick = AddVolume(UsbVolume(2), u"STICK");
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    EFI_HANDLE Found = Find(PathBytes().Pci(0x14, 0));
    // A failed label read may let the protected volume through; nothing else may be chosen.
    EXPECT_TRUE(Found == nullptr || Found == Stick || Found == Volumes[0]->Handle()) << Nth;
    // Only the stick counts as the right answer; an empty result or the protected volume is
    // tolerated but reported as a miss.
    return Found == Stick;
  });
}

} // namespace
