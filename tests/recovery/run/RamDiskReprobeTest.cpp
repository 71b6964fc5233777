// The simulated FAT layer over the recovery's RAM disk: a re-probe of the partition keeps the
// volume's files unless something was written to the partition since it was mounted.
#include <gtest/gtest.h>

#include "platform/host/StorageStack.h"
#include "platform/uefi/BlockIo.h"
#include <vector>

#include "recovery/disk/RecoveryDisk.h"
#include "support/SimulatorTest.h"

namespace {

class RamDiskReprobeTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    Sim.Memory.SetPageFillLimit(16u << 20);
    ASSERT_EQ(Storage.Start(), EFI_SUCCESS);
    ASSERT_EQ(PrepareRecoveryDisk(&Partition), EFI_SUCCESS);
    ASSERT_NE(Storage.Volumes.VolumeOn(Partition), nullptr);
    Storage.Volumes.VolumeOn(Partition)->AddTextFile(u"efi/boot/bootx64.efi", "agent");
  }
  void TearDown() override {
    Storage.Stop();
    SimulatorTest::TearDown();
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo() {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Partition, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
    return static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  }
  // What a driver does to make the file-system drivers look at the partition again.
  void Reprobe() {
    EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
    ASSERT_EQ(gBS->ReinstallProtocolInterface(Partition, &EFI_BLOCK_IO_PROTOCOL_GUID, Io, Io), EFI_SUCCESS);
  }
  sim::StorageStack Storage{Sim.BootServices()};
  EFI_HANDLE Partition = nullptr;
};

TEST_F(RamDiskReprobeTest, AnUnchangedPartitionKeepsItsFiles) {
  const unsigned long Mounts = Storage.Volumes.MountCount();
  Reprobe();
  ASSERT_NE(Storage.Volumes.VolumeOn(Partition), nullptr);
  EXPECT_TRUE(Storage.Volumes.VolumeOn(Partition)->Exists(u"efi/boot/bootx64.efi"));
  EXPECT_EQ(Storage.Volumes.MountCount(), Mounts);
}

TEST_F(RamDiskReprobeTest, AWriteAfterTheMountGivesAnEmptyVolume) {
  // The boot sector written again as it is: the bytes stay valid, but the layer cannot know what
  // a write changed, so it mounts what the disk now holds: an empty volume.
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
  std::vector<UINT8> Sector(Io->Media->BlockSize);
  ASSERT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 0, Sector.size(), Sector.data()), EFI_SUCCESS);
  ASSERT_EQ(Io->WriteBlocks(Io, Io->Media->MediaId, 0, Sector.size(), Sector.data()), EFI_SUCCESS);
  Reprobe();
  ASSERT_NE(Storage.Volumes.VolumeOn(Partition), nullptr);
  EXPECT_FALSE(Storage.Volumes.VolumeOn(Partition)->Exists(u"efi/boot/bootx64.efi"));
}

} // namespace
