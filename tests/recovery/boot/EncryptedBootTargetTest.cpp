/*
 * Tests, from the inside out, how a boot option is found to lead to a BitLocker disk. The first
 * tests cover the two building blocks on plain bytes: recognising a boot sector and deciding
 * whether an option's device path lies on a disk. The next group writes partition tables and boot
 * sectors to simulated disks and asks whether a disk holds such a volume. The last group joins
 * these through IsEncryptedBootTarget, with a partition driver supplying partition handles. That
 * driver has to be started before the disk is installed where a test relies on the handles it
 * makes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/uefi/Partition.h"
#include "platform/host/BlockDevice.h"
#include "platform/host/PartitionDriver.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/AllocationFailures.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace {

using bootpath::PathBytes;

// A fresh sector on each call, so a test can spoil its copy. The zero fill matters: bytes 14 to
// 20, the word at 22 and the dword at 32 must be zero for the sector to be recognised, and nothing
// below sets them.
std::vector<UINT8> BitLockerSector() {
  std::vector<UINT8> Sector(512, 0);
  Sector[0] = 0xEB;
  Sector[1] = 0x58;
  Sector[2] = 0x90;
  std::memcpy(Sector.data() + 3, "-FVE-FS-", 8);
  Sector[11] = 0x00; // bytes per sector 512
  Sector[12] = 0x02;
  Sector[13] = 0x08; // sectors per cluster
  Sector[21] = 0xF8; // media descriptor
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  return Sector;
}

// Each row overwrites one byte of a good sector. Offsets 14 and 20, 23 and 35 lie at the edges of
// the fields that must be zero, while 13, 21 and 36 lie just outside them and may hold anything.
// The first row writes the value already there, so it tests the sector unchanged.
TEST(IsBitLockerBootSectorTest, SignatureAndTheFieldsThatMustBeZero) {
  struct Case {
    const char *What;
    size_t Offset;
    UINT8 Value;
    bool BitLocker;
  } Cases[] = {
      {"as written", 0, 0xEB, true},
      {"signature changed", 10, '_', false},
      {"signature starts late", 3, ' ', false},
      {"byte 14 set", 14, 1, false},
      {"byte 20 set", 20, 1, false},
      {"byte 21 may be set", 21, 0xF0, true},
      {"word at 22 set (high byte)", 23, 1, false},
      {"dword at 32 set (last byte)", 35, 1, false},
      {"byte 36 may be set", 36, 0x80, true},
      {"byte 13 may be set", 13, 0x10, true},
  };
  for (const Case &Each : Cases) {
    std::vector<UINT8> Sector = BitLockerSector();
    Sector[Each.Offset] = Each.Value;
    EXPECT_EQ(IsBitLockerBootSector(Sector.data()), Each.BitLocker ? TRUE : FALSE) << Each.What;
  }
  // All the zero fields are right here, so only the missing signature can cause the refusal.
  EXPECT_FALSE(IsBitLockerBootSector(std::vector<UINT8>(512, 0).data()));
}

// Two conditions must both hold: the PCI nodes of the disk match those of the option in order, and
// the disk's nodes appear in the option as one unbroken run. The vendor node placed between Pci
// and Sata leaves the PCI nodes equal but breaks the run, so it is refused. The run may start
// later in the option, as when the option has a leading ACPI node that the disk path lacks.
TEST(PathsShareDeviceTest, PciFunctionsMatchInOrderAndTheDiskIsARunOfTheOption) {
  const PathBytes Sata = PathBytes().Acpi().Pci(0x1F, 2).Sata(0);
  // The twelve payload bytes are namespace number 1 in four little-endian bytes, then an
  // eight-byte identifier left at zero.
  const PathBytes Nvme = PathBytes().Acpi().Pci(0x1C, 4).Pci(0, 0).Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,
                                                                        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // A hardware node that is not PCI, with a 16-byte GUID as its payload, for paths where the PCI
  // comparison has nothing to compare.
  const PathBytes Vendor = PathBytes().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<UINT8>(16, 0x3C));
  const PathBytes Tail = PathBytes().GptPartition(1, 7).File(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
  struct Case {
    const char *What;
    PathBytes Disk;
    PathBytes Option;
    bool Shared;
  } Cases[] = {
      {"option on the disk", Sata, PathBytes(Sata).Append(Tail), true},
      {"option is the disk", Sata, Sata, true},
      {"bridge and endpoint", Nvme, PathBytes(Nvme).Append(Tail), true},
      {"other function", Sata, PathBytes().Acpi().Pci(0x1F, 3).Sata(0).Append(Tail), false},
      {"other device", Sata, PathBytes().Acpi().Pci(0x17, 2).Sata(0).Append(Tail), false},
      {"other port", Sata, PathBytes().Acpi().Pci(0x1F, 2).Sata(1).Append(Tail), false},
      {"option lacks the bridge", Nvme, PathBytes().Acpi().Pci(0, 0).Append(Tail), false},
      {"option shorter than the disk", Nvme, PathBytes().Acpi().Pci(0x1C, 4).Pci(0, 0), false},
      {"option has a node between the disk's", Sata,
       PathBytes().Acpi().Pci(0x1F, 2).Append(Vendor).Sata(0).Append(Tail), false},
      {"disk nodes further in the option", PathBytes().Pci(0x1F, 2).Sata(0), PathBytes(Sata).Append(Tail), true},
      {"disk without PCI nodes, in the option", Vendor, PathBytes(Vendor).Append(Tail), true},
      {"disk without PCI nodes, not in it", Vendor, PathBytes(Sata).Append(Tail), false},
      {"empty disk path", PathBytes(), PathBytes(Sata), true},
  };
  for (const Case &Each : Cases) {
    // The casts below only point into these vectors, so both must stay alive until the call
    // returns.
    const std::vector<UINT8> Disk = Each.Disk.Bytes();
    const std::vector<UINT8> Option = Each.Option.Bytes();
    EXPECT_EQ(PathsShareDevice(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Disk.data()),
                               reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Option.data())),
              Each.Shared ? TRUE : FALSE)
        << Each.What;
  }
}

TEST(PathsShareDeviceTest, MalformedPathsShareNothing) {
  const std::vector<UINT8> Good = PathBytes().Pci(0x1F, 2).Bytes();
  // A node whose length is zero would stall a walk that trusted it.
  const std::vector<UINT8> Broken{HARDWARE_DEVICE_PATH,           HW_PCI_DP, 0, 0, END_DEVICE_PATH_TYPE,
                                  END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  // Just the four-byte node header, without the function and device numbers that a PCI node
  // carries.
  const std::vector<UINT8> ShortPci = PathBytes().Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}).Bytes();
  auto Path = [](const std::vector<UINT8> &Bytes) {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  };
  // The broken path is tried on both sides, since the option and the disk path each have to be
  // checked before they are walked.
  EXPECT_FALSE(PathsShareDevice(Path(Good), Path(Broken)));
  EXPECT_FALSE(PathsShareDevice(Path(Broken), Path(Good)));
  // A PCI node too short for its numbers is no PCI node: the run check alone decides.
  EXPECT_FALSE(PathsShareDevice(Path(ShortPci), Path(Good)));
}

// A disk on the SATA controller, its MBR written as the test needs.
class BitLockerDiskTest : public SimulatorTest {
protected:
  // Installs a blank disk; tests write its contents afterwards. The check is an EXPECT because the
  // ASSERT macros return without a value and cannot be used in a function that returns one.
  std::unique_ptr<sim::DiskDevice> MakeDisk(UINT32 BlockSize, const PathBytes &Path) {
    std::unique_ptr<sim::DiskDevice> Disk = sim::MakeSparseDisk(BlockSize, 1 << 16);
    EXPECT_EQ(Disk->Install(gBS, Path.Bytes()), EFI_SUCCESS);
    return Disk;
  }
  // Fills one 16-byte record per start, from byte 446. At most four starts fit: the fourth record
  // ends at 510, where the 0x55 0xAA mark begins, and a fifth would run past the sector.
  static void WriteMbr(sim::DiskDevice &Disk, const std::vector<UINT32> &StartingLbas,
                       UINT32 DiskSignature = 0x1234ABCD, UINT8 Type = 0x07) {
    std::vector<UINT8> Mbr(512, 0);
    std::memcpy(Mbr.data() + 440, &DiskSignature, 4);
    for (size_t Index = 0; Index < StartingLbas.size(); Index++) {
      UINT8 *Record = Mbr.data() + 446 + 16 * Index;
      Record[4] = Type;
      // The start lies at record offset 8, which is byte 454 for the first record and not a
      // multiple of four, so it is copied instead of stored through a UINT32 pointer.
      std::memcpy(Record + 8, &StartingLbas[Index], 4);
      const UINT32 Size = 2048;
      std::memcpy(Record + 12, &Size, 4);
    }
    Mbr[510] = 0x55;
    Mbr[511] = 0xAA;
    Disk.Storage().Poke(0, Mbr);
  }
  static void WriteSector(sim::DiskDevice &Disk, UINT64 Lba, const std::vector<UINT8> &Bytes) {
    // The byte offset follows the disk's own block size: block 2048 is byte 1048576 on a 512-byte
    // disk.
    Disk.Storage().Poke(Lba * Disk.Media.BlockSize, Bytes);
  }
};

TEST_F(BitLockerDiskTest, SignatureInAPrimaryPartitionOrInSectorZero) {
  auto Disk = MakeDisk(512, PathBytes().Pci(0x1F, 2).Sata(0));
  WriteMbr(*Disk, {2048, 8192});
  EXPECT_FALSE(HasBitLockerVolume(Disk->BlockIo()));

  // The signature goes into the second partition while the first stays blank, so the search must
  // not stop at the first record.
  WriteSector(*Disk, 8192, BitLockerSector());
  EXPECT_TRUE(HasBitLockerVolume(Disk->BlockIo()));

  // A volume without a partition table: its boot sector is sector 0.
  auto Bare = MakeDisk(512, PathBytes().Pci(0x1F, 2).Sata(1));
  WriteSector(*Bare, 0, BitLockerSector());
  EXPECT_TRUE(HasBitLockerVolume(Bare->BlockIo()));
}

TEST_F(BitLockerDiskTest, GptDiskIsTestedAtItsHeaderAndSectorZeroOnly) {
  auto Disk = MakeDisk(512, PathBytes().Pci(0x1F, 2).Sata(0));
  // The protective record starts at block 1, where a GPT disk keeps its header, so that block is
  // tested like the start of a partition. No MBR record points to block 2048.
  WriteMbr(*Disk, {1}, 0, PMBR_GPT_PARTITION);
  WriteSector(*Disk, 2048, BitLockerSector()); // a BitLocker volume inside a GPT partition
  EXPECT_FALSE(HasBitLockerVolume(Disk->BlockIo()));

  WriteSector(*Disk, 1, BitLockerSector());
  EXPECT_TRUE(HasBitLockerVolume(Disk->BlockIo()));
}

TEST_F(BitLockerDiskTest, SectorZeroCountsWhenEveryRecordHasAStart) {
  auto Disk = MakeDisk(512, PathBytes().Pci(0x1F, 2).Sata(0));
  std::vector<UINT8> Mbr = BitLockerSector();
  for (int Index = 0; Index < 4; Index++) {
    // Starts 100 to 103 fill all four records and lead to blank sectors. No record has a zero
    // start that could lead back to sector 0, so sector 0 must be tested in its own right.
    const UINT32 Start = 100 + Index;
    std::memcpy(Mbr.data() + 446 + 16 * Index + 8, &Start, 4);
  }
  WriteSector(*Disk, 0, Mbr);
  EXPECT_TRUE(HasBitLockerVolume(Disk->BlockIo()));
}

TEST_F(BitLockerDiskTest, UnreadableSectorsCarryNoSignature) {
  auto Disk = MakeDisk(512, PathBytes().Pci(0x1F, 2).Sata(0));
  WriteMbr(*Disk, {2048, 4096});
  WriteSector(*Disk, 2048, BitLockerSector());
  WriteSector(*Disk, 4096, BitLockerSector());

  // Failures count reads from this call on: the MBR is read first, then the partitions in record
  // order. Without the MBR no start is known, so both signatures go unseen.
  Disk->Storage().FailRead(1, EFI_DEVICE_ERROR); // the MBR
  EXPECT_FALSE(HasBitLockerVolume(Disk->BlockIo()));
  Disk->Storage().FailRead(2, EFI_DEVICE_ERROR); // the first partition: the second still counts
  EXPECT_TRUE(HasBitLockerVolume(Disk->BlockIo()));

  // On 4096-byte blocks every 512-byte read is refused.
  auto Large = MakeDisk(4096, PathBytes().Pci(0x1F, 2).Sata(1));
  // The signature is in place, so the FALSE below comes from the refused read and not from the
  // contents.
  WriteSector(*Large, 0, BitLockerSector());
  EXPECT_FALSE(HasBitLockerVolume(Large->BlockIo()));
}

// Load options against the disks of the machine: a SATA disk, an NVMe disk and a USB stick.
class EncryptedBootTargetTest : public BitLockerDiskTest {
protected:
  static PathBytes SataDisk() { return PathBytes().Acpi().Pci(0x1F, 2).Sata(0); }
  static PathBytes UsbDisk() { return PathBytes().Acpi().Pci(0x14, 0).Usb(2); }
  static PathBytes Loader() { return PathBytes().File(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"); }

  bool Encrypted(const PathBytes &OptionPath) {
    // FilePath only points into this buffer, so it must live until IsEncryptedBootTarget has
    // returned. The other fields of the option stay zero.
    std::vector<UINT8> Bytes = OptionPath.Bytes();
    LoadOption Option{};
    Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
    return IsEncryptedBootTarget(&Option) == TRUE;
  }

  // The whole disk holds a BitLocker volume in its first partition; the partition driver makes
  // the partition's handle.
  std::unique_ptr<sim::DiskDevice> MakeBitLockerDisk(const PathBytes &Path, UINT32 Signature) {
    std::unique_ptr<sim::DiskDevice> Disk = sim::MakeSparseDisk(512, 1 << 16);
    // Written before Install, unlike in MakeDisk: a partition driver that is already running makes
    // its handles when the disk appears, and needs the table by then.
    WriteMbr(*Disk, {2048}, Signature);
    WriteSector(*Disk, 2048, BitLockerSector());
    EXPECT_EQ(Disk->Install(gBS, Path.Bytes()), EFI_SUCCESS);
    return Disk;
  }
  // Does nothing until Start is called, so tests that match whole-disk paths can leave it idle and
  // have only the disk's handle.
  sim::PartitionDriver Partitions{Sim.BootServices()};
};

TEST_F(EncryptedBootTargetTest, FixedDiskWithBitLockerIsEncryptedForTheOptionsOnIt) {
  ASSERT_EQ(Partitions.Start(), EFI_SUCCESS);
  auto Disk = MakeBitLockerDisk(SataDisk(), 0x1234ABCD);
  // Makes sure the partition has a handle of its own before the options are tried.
  ASSERT_EQ(Partitions.Children(Disk->Handle()).size(), 1u);

  EXPECT_TRUE(Encrypted(SataDisk().MbrPartition(1, 0x1234ABCD).Append(Loader())));
  EXPECT_TRUE(Encrypted(SataDisk()));
  // The same controller with another port, then another controller with the same port: one
  // matching part of the path is not enough.
  EXPECT_FALSE(Encrypted(PathBytes().Acpi().Pci(0x1F, 2).Sata(1).Append(Loader())));
  EXPECT_FALSE(Encrypted(PathBytes().Acpi().Pci(0x1D, 0).Sata(0).Append(Loader())));
}

TEST_F(EncryptedBootTargetTest, HardDriveShortFormIsExpandedToFindItsDisk) {
  ASSERT_EQ(Partitions.Start(), EFI_SUCCESS);
  auto Disk = MakeBitLockerDisk(SataDisk(), 0x1234ABCD);
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN) { return Partitions.Connect(Handle); });

  // The path starts at the partition and names no controller. Its signature equals the one written
  // at byte 440 of the MBR, which ties it to the partition's handle and so to the full path of the
  // disk. The signature in the next check is on no disk, so nothing can be expanded.
  EXPECT_TRUE(Encrypted(PathBytes().MbrPartition(1, 0x1234ABCD).Append(Loader())));
  EXPECT_FALSE(Encrypted(PathBytes().MbrPartition(1, 0x0BADF00D).Append(Loader())));
}

TEST_F(EncryptedBootTargetTest, LegacyOptionIsMatchedByThePathAfterItsBbsNode) {
  auto Disk = MakeBitLockerDisk(SataDisk(), 0x1234ABCD);
  // The BBS node appears in no disk path, so comparing the whole option would fail; only the nodes
  // behind it are matched.
  EXPECT_TRUE(Encrypted(PathBytes().Bbs(2).Append(SataDisk())));
  EXPECT_FALSE(Encrypted(PathBytes().Bbs(2).Acpi().Pci(0x1F, 2).Sata(3)));
}

TEST_F(EncryptedBootTargetTest, RemovableDiskIsNeverAnEncryptedTarget) {
  auto Stick = MakeBitLockerDisk(UsbDisk(), 0x5555AAAA);
  // The flag is changed on the installed disk and then changed back, with path and contents the
  // same. The answer turns with it, so the flag decides and not the USB node in the path.
  Stick->Media.RemovableMedia = TRUE;
  EXPECT_FALSE(Encrypted(PathBytes(UsbDisk()).MbrPartition(1, 0x5555AAAA).Append(Loader())));
  Stick->Media.RemovableMedia = FALSE;
  EXPECT_TRUE(Encrypted(PathBytes(UsbDisk()).MbrPartition(1, 0x5555AAAA).Append(Loader())));
}

TEST_F(EncryptedBootTargetTest, NoDisksOrABrokenOptionPathAreNotEncrypted) {
  EXPECT_FALSE(Encrypted(SataDisk().Append(Loader())));
  auto Disk = MakeBitLockerDisk(SataDisk(), 0x1234ABCD);
  // The node claims a length of 2, less than its own four-byte header. The disk does hold a
  // BitLocker volume, so the refusal comes from the path.
  std::vector<UINT8> Broken{HARDWARE_DEVICE_PATH,           HW_PCI_DP, 2, 0, END_DEVICE_PATH_TYPE,
                            END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  LoadOption Option{};
  Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Broken.data());
  EXPECT_FALSE(IsEncryptedBootTarget(&Option));
}

TEST_F(EncryptedBootTargetTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  ASSERT_EQ(Partitions.Start(), EFI_SUCCESS);
  auto Disk = MakeBitLockerDisk(SataDisk(), 0x1234ABCD);
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN) { return Partitions.Connect(Handle); });
  // The short form is used so that the expansion is exercised as well as the disk search. The
  // callback returns the answer itself: a failed allocation may turn it to false, but must not
  // crash or leak.
  ForEachAllocationFailure(
      Sim, [&](unsigned long) { return Encrypted(PathBytes().MbrPartition(1, 0x1234ABCD).Append(Loader())); });
}

} // namespace
