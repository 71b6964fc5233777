// The simulated partition driver and FAT layer: children for the partitions of a GPT (built here
// byte by byte, checksums from zlib) or a legacy MBR, the backup table when the primary is
// damaged, nothing for a table that fails its checks, new children when Block I/O is reinstalled
// or the disk is connected, and an empty FAT32 volume mounted, or refused with a reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "platform/uefi/Partition.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "platform/host/StorageStack.h"
#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

// The inner call with Z_NULL yields zlib's starting value, and the outer one runs over the data.
// GPT uses this same CRC-32.
UINT32 Crc(const void *Data, size_t Size) {
  return static_cast<UINT32>(crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef *>(Data), static_cast<uInt>(Size)));
}

// Both block numbers belong to the partition, so its size is End - Start + 1.
struct Part {
  UINT64 Start, End;
  UINT8 Seed; // first byte of the unique GUID
};

// A GPT with 128 entries of 128 bytes, both copies, over the whole disk.
void WriteGpt(sim::DiskStorage &Storage, UINT32 BlockSize, UINT64 LastBlock, const std::vector<Part> &Parts) {
  // 128 entries of 128 bytes are 16384 bytes, rounded up to whole blocks: 32 blocks of 512 bytes
  // or 4 of 4096.
  const UINT64 ArrayBlocks = 16384 / BlockSize + (16384 % BlockSize != 0);
  std::vector<UINT8> Array(16384, 0);
  for (size_t Index = 0; Index < Parts.size(); Index++) {
    EFI_PARTITION_ENTRY Entry{};
    Entry.PartitionTypeGUID = EFI_PART_TYPE_EFI_SYSTEM_PART_GUID;
    Entry.UniquePartitionGUID.Data1 = Parts[Index].Seed;
    Entry.StartingLBA = Parts[Index].Start;
    Entry.EndingLBA = Parts[Index].End;
    std::memcpy(Array.data() + Index * 128, &Entry, sizeof(Entry));
  }
  // The protective MBR marks the disk as GPT. Only 512 bytes are written, whatever the block size.
  MASTER_BOOT_RECORD Mbr{};
  Mbr.Partition[0].OSIndicator = PMBR_GPT_PARTITION;
  Mbr.Partition[0].StartingLBA[0] = 1;
  Mbr.Signature[0] = 0x55;
  Mbr.Signature[1] = 0xAA;
  Storage.Poke(0, std::vector<UINT8>(reinterpret_cast<UINT8 *>(&Mbr), reinterpret_cast<UINT8 *>(&Mbr) + 512));
  // The primary header sits in block 1 with its array after it, the backup in the last block with
  // its array before it. With 4096 blocks of 512 bytes, the usable range is 34 to 4062 and the
  // backup array starts at 4063.
  for (UINT64 Lba : {UINT64{1}, LastBlock}) {
    EFI_PARTITION_TABLE_HEADER Header{};
    Header.Signature = EFI_PTAB_HEADER_ID;
    Header.Revision = EFI_GPT_REVISION;
    Header.HeaderSize = 92;
    Header.MyLBA = Lba;
    Header.AlternateLBA = Lba == 1 ? LastBlock : 1;
    Header.FirstUsableLBA = 2 + ArrayBlocks;
    Header.LastUsableLBA = LastBlock - 1 - ArrayBlocks;
    Header.PartitionEntryLBA = Lba == 1 ? 2 : LastBlock - ArrayBlocks;
    Header.NumberOfPartitionEntries = 128;
    Header.SizeOfPartitionEntry = 128;
    // The array checksum is part of the header, so it must be set before the header's own
    // checksum.
    Header.PartitionEntryArrayCRC32 = Crc(Array.data(), Array.size());
    // This has to be the last field set. The checksum is defined over the 92 header bytes with its
    // own field at zero, which the zeroed structure still provides here.
    Header.HeaderCRC32 = Crc(&Header, 92);
    Storage.Poke(Lba * BlockSize,
                 std::vector<UINT8>(reinterpret_cast<UINT8 *>(&Header), reinterpret_cast<UINT8 *>(&Header) + 92));
    Storage.Poke(Header.PartitionEntryLBA * BlockSize, Array);
  }
}

class PartitionDriverTest : public SimulatorTest, public ::testing::WithParamInterface<UINT32> {
protected:
  // The stack starts before any disk is installed, because it learns of disks from installation
  // notices. The disk is made but not installed, so each test can write its table first.
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Storage.Start(), EFI_SUCCESS);
    Disk = sim::MakeSparseDisk(BlockSize(), Blocks);
  }
  // The stack stops while the disk is still installed, and both go before the simulator does.
  void TearDown() override {
    Storage.Stop();
    (void)Disk->Uninstall();
    SimulatorTest::TearDown();
  }
  UINT32 BlockSize() const { return GetParam(); }
  // A failed ASSERT here leaves only this helper; the test that called it goes on.
  void Install() { ASSERT_EQ(Disk->Install(Sim.BootServices(), sim::VendorDiskPath(3)), EFI_SUCCESS); }
  // The same interface is given as old and new. Nothing changes on the handle, but the notice
  // fires again and the driver rescans the disk.
  void Reinstall() {
    ASSERT_EQ(
        gBS->ReinstallProtocolInterface(Disk->Handle(), &EFI_BLOCK_IO_PROTOCOL_GUID, Disk->BlockIo(), Disk->BlockIo()),
        EFI_SUCCESS);
  }
  // Ask again after a Reinstall, since the children found before it have been replaced.
  std::vector<sim::PartitionDevice *> Children() { return Storage.Partitions.Children(Disk->Handle()); }

  static constexpr UINT64 Blocks = 4096;
  sim::StorageStack Storage{Sim.BootServices()};
  std::unique_ptr<sim::DiskDevice> Disk;
};

TEST_P(PartitionDriverTest, MakesAChildPerGptPartition) {
  WriteGpt(Disk->Storage(), BlockSize(), Blocks - 1, {{100, 199, 0x11}, {200, 1000, 0x22}});
  Install();
  std::vector<sim::PartitionDevice *> Found = Children();
  ASSERT_EQ(Found.size(), 2u);
  const HARDDRIVE_DEVICE_PATH &Node = Found[1]->Partition().Node;
  EXPECT_EQ(Node.PartitionNumber, 2u);
  EXPECT_EQ(Node.PartitionStart, 200u);
  // 1000 - 200 + 1 blocks, both ends included. The child's last block is then 800, as its own
  // numbering starts at 0.
  EXPECT_EQ(Node.PartitionSize, 801u);
  // Data1 is stored little-endian, so the seed comes out as the first byte of the signature.
  EXPECT_EQ(Node.Signature[0], 0x22);
  EXPECT_EQ(Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ(Node.SignatureType, SIGNATURE_TYPE_GUID);
  EXPECT_TRUE(Found[1]->Media.LogicalPartition);
  EXPECT_EQ(Found[1]->Media.LastBlock, 800u);
  EXPECT_EQ(Found[1]->Media.BlockSize, BlockSize());

  VOID *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Found[1]->Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path), EFI_SUCCESS);
  const std::vector<UINT8> Parent = sim::VendorDiskPath(3);
  // The parent path ends in a 4-byte end node, which the child's path replaces with its hard-drive
  // node.
  const size_t ParentBody = Parent.size() - 4;
  EXPECT_EQ(std::memcmp(Path, Parent.data(), ParentBody), 0) << "the disk's path comes first";
  EXPECT_EQ(std::memcmp(static_cast<UINT8 *>(Path) + ParentBody, &Node, sizeof(Node)), 0);

  std::vector<UINT8> Bytes(10, 0x77);
  EFI_DISK_IO_PROTOCOL *DiskIo = Found[1]->DiskIo();
  ASSERT_EQ(DiskIo->WriteDisk(DiskIo, 1, 5, Bytes.size(), Bytes.data()), EFI_SUCCESS);
  EXPECT_EQ(Disk->Storage().Peek(200 * BlockSize() + 5, 10), Bytes) << "child offsets start at the partition";
  // The write starts 5 bytes before the end of the 801 blocks and is 10 long, so it must be
  // refused as a whole instead of running into the next blocks of the disk.
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, 1, 801 * BlockSize() - 5, Bytes.size(), Bytes.data()), EFI_INVALID_PARAMETER)
      << "a child cannot write past its end";
}

TEST_P(PartitionDriverTest, FallsBackToTheBackupTableAndRejectsBadEntries) {
  // Only the first entry is good. The second starts at block 3, inside the area of the primary
  // table, and the third ends before it starts.
  WriteGpt(Disk->Storage(), BlockSize(), Blocks - 1, {{100, 199, 0x11}, {3, 50, 0x33}, {300, 200, 0x44}});
  // Offset 16 in the header is its own checksum, so the primary fails while the backup in the last
  // block still holds the same entries.
  Disk->Storage().Poke(BlockSize() + 16, {0xDE, 0xAD}); // primary header checksum broken
  Install();
  ASSERT_EQ(Children().size(), 1u) << "entries outside the usable range or reversed are skipped";
  EXPECT_EQ(Children()[0]->Partition().StartingLba, 100u);
  // Offset 88 is the checksum of the entry array. With both copies bad the rescan must drop the
  // old child and make no new one.
  Disk->Storage().Poke((Blocks - 1) * BlockSize() + 88, {0x00}); // backup array checksum broken
  Reinstall();
  EXPECT_TRUE(Children().empty());
}

TEST_P(PartitionDriverTest, ReinstallationReplacesTheChildren) {
  WriteGpt(Disk->Storage(), BlockSize(), Blocks - 1, {{100, 199, 0x11}});
  Install();
  ASSERT_EQ(Children().size(), 1u);
  // The handle is kept rather than the device pointer, because the device goes away with the
  // reinstallation.
  const EFI_HANDLE Old = Children()[0]->Handle();
  WriteGpt(Disk->Storage(), BlockSize(), Blocks - 1, {{100, 199, 0x11}, {500, 600, 0x55}});
  Reinstall();
  ASSERT_EQ(Children().size(), 2u);
  VOID *Interface = nullptr;
  EXPECT_NE(gBS->HandleProtocol(Old, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  // One scan for the installation and one for the reinstallation. Children carry Block I/O too, so
  // without this rule each would add a scan.
  EXPECT_EQ(Storage.Partitions.ScanCount(), 2u) << "children are not scanned for partitions of their own";
}

TEST_P(PartitionDriverTest, ConnectControllerThroughTheConnectorBindsADiskInstalledBefore) {
  // The driver is stopped so that the disk appears while nothing is listening; Start then does not
  // look for disks already present.
  Storage.Stop();
  WriteGpt(Disk->Storage(), BlockSize(), Blocks - 1, {{100, 199, 0x11}});
  Install();
  ASSERT_EQ(Storage.Start(), EFI_SUCCESS);
  EXPECT_TRUE(Children().empty()) << "notifications fire only for later installations";
  // The simulated ConnectController has no drivers to bind by itself and passes the handle to this
  // callback, which leads to the scan that the missed notice would have caused.
  Sim.Boot().SetConnector([this](EFI_HANDLE Controller, BOOLEAN) { return Storage.Partitions.Connect(Controller); });
  ASSERT_EQ(gBS->ConnectController(Disk->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Children().size(), 1u);
}

TEST_P(PartitionDriverTest, LegacyMbrRecordsBecomeChildren) {
  MASTER_BOOT_RECORD Mbr{};
  std::memcpy(Mbr.UniqueMbrSignature, "\x12\x34\x56\x78", 4);
  // The MBR keeps these numbers as byte arrays, so they are copied in little-endian order.
  const UINT32 Starts[] = {64, 2048}, Sizes[] = {1000, 500};
  for (int Index = 0; Index < 2; Index++) {
    Mbr.Partition[Index].OSIndicator = 0x0C;
    std::memcpy(Mbr.Partition[Index].StartingLBA, &Starts[Index], 4);
    std::memcpy(Mbr.Partition[Index].SizeInLBA, &Sizes[Index], 4);
  }
  Mbr.Partition[2].OSIndicator = 0x05; // an extended partition is not a volume
  std::memcpy(Mbr.Partition[2].StartingLBA, &Starts[0], 4);
  std::memcpy(Mbr.Partition[2].SizeInLBA, &Sizes[0], 4);
  Mbr.Signature[0] = 0x55;
  Mbr.Signature[1] = 0xAA;
  Disk->Storage().Poke(0, std::vector<UINT8>(reinterpret_cast<UINT8 *>(&Mbr), reinterpret_cast<UINT8 *>(&Mbr) + 512));
  Install();
  // Three records are filled in and two children appear, so the extended one was skipped and the
  // zeroed fourth slot ignored.
  ASSERT_EQ(Children().size(), 2u);
  const HARDDRIVE_DEVICE_PATH &Node = Children()[1]->Partition().Node;
  EXPECT_EQ(Node.PartitionNumber, 2u);
  EXPECT_EQ(Node.PartitionStart, 2048u);
  EXPECT_EQ(Node.PartitionSize, 500u);
  EXPECT_EQ(Node.MBRType, MBR_TYPE_PCAT);
  EXPECT_EQ(Node.SignatureType, SIGNATURE_TYPE_MBR);
  EXPECT_EQ(std::memcmp(Node.Signature, "\x12\x34\x56\x78", 4), 0);
}

// Every test runs with both sizes, so offsets have to be computed from BlockSize and never assumed
// to be 512.
INSTANTIATE_TEST_SUITE_P(BlockSizes, PartitionDriverTest, ::testing::Values(512u, 4096u));

// An empty FAT32 volume laid down by hand on a whole disk of 512-byte sectors: 70000 sectors,
// one sector per cluster, FATs of 600 sectors.
struct Fat32Image {
  std::vector<UINT8> Boot = std::vector<UINT8>(512, 0);
  std::vector<UINT8> FsInfo = std::vector<UINT8>(512, 0);
  // Three 32-bit entries, little-endian. The first two are reserved; the third belongs to cluster
  // 2, the root directory, and marks the end of its chain.
  std::vector<UINT8> FatStart = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  // A zero first byte in a directory means that no entries follow, so the root is empty.
  UINT8 RootFirstByte = 0;
  Fat32Image() {
    // From offset 11 on: 512 bytes per sector, 1 sector per cluster, 32 reserved sectors and 2
    // FATs.
    const UINT8 Head[] = {0xEB, 0x58, 0x90, 'T', 'E', 'S', 'T', ' ', ' ', ' ', ' ', 0x00, 0x02, 1, 32, 0, 2};
    std::memcpy(Boot.data(), Head, sizeof(Head));
    Boot[21] = 0xF8;
    // The total sector count, then the FAT size, the root cluster and the FSInfo sector. 70000 -
    // 32 - 1200 leaves 68768 clusters, whose entries need 538 sectors, so FATs of 600 are large
    // enough.
    Put(Boot, 32, 70000);
    Put(Boot, 36, 600);
    Put(Boot, 44, 2);
    Boot[48] = 1;
    Boot[510] = 0x55;
    Boot[511] = 0xAA;
    Put(FsInfo, 0, 0x41615252);
    Put(FsInfo, 484, 0x61417272);
    Put(FsInfo, 508, 0xAA550000);
  }
  // Copies the value in host order, which matches the disk on a little-endian machine. Offset + 4
  // must stay within the vector, as nothing checks it.
  static void Put(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value) { std::memcpy(&Bytes[Offset], &Value, 4); }
  void WriteTo(sim::DiskStorage &Storage) const {
    Storage.Poke(0, Boot);
    Storage.Poke(512, FsInfo);
    Storage.Poke(32 * 512, FatStart);
    // Two FATs of 600 sectors follow the 32 reserved ones, so sector 1232 is cluster 2, the root.
    Storage.Poke((32 + 1200) * 512, {RootFirstByte});
  }
};

// Each case changes one thing in a good image and names the refusal expected for it. A null Change
// leaves the image as it is.
struct VolumeCase {
  const char *Name;
  std::function<void(Fat32Image &)> Change;
  const char *Refusal; // empty: mounts
};

// GoogleTest finds this by the type's namespace and prints the case name instead of the raw bytes
// of the structure.
void PrintTo(const VolumeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FatVolumeLayerProbe : public SimulatorTest, public ::testing::WithParamInterface<VolumeCase> {
protected:
  void TearDown() override {
    Storage.Stop();
    // The disk is made in the test body, so it is still null if starting the stack failed.
    if (Disk) {
      (void)Disk->Uninstall();
    }
    SimulatorTest::TearDown();
  }
  sim::StorageStack Storage{Sim.BootServices()};
  std::unique_ptr<sim::DiskDevice> Disk;
};

TEST_P(FatVolumeLayerProbe, MountsOnlyAValidEmptyFat32Volume) {
  ASSERT_EQ(Storage.Start(), EFI_SUCCESS);
  Disk = sim::MakeSparseDisk(512, 70000);
  Fat32Image Image;
  // Calling an empty std::function throws, and the valid case has none.
  if (GetParam().Change) {
    GetParam().Change(Image);
  }
  // The image must be changed before it is written, and written before Install, because the mount
  // is decided when the disk is installed.
  Image.WriteTo(Disk->Storage());
  ASSERT_EQ(Disk->Install(Sim.BootServices(), sim::VendorDiskPath(9)), EFI_SUCCESS);
  VOID *FileSystem = nullptr;
  const EFI_STATUS Found = gBS->HandleProtocol(Disk->Handle(), &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &FileSystem);
  EXPECT_EQ(Storage.Volumes.Refusal(Disk->Handle()), GetParam().Refusal);
  if (std::string(GetParam().Refusal).empty()) {
    ASSERT_EQ(Found, EFI_SUCCESS);
    // The capacity is the data area: 68768 sectors of 512 bytes, after the reserved sectors and
    // both FATs.
    EXPECT_EQ(Storage.Volumes.VolumeOn(Disk->Handle())->Capacity(), UINT64{70000 - 32 - 1200} * 512);
  } else {
    EXPECT_NE(Found, EFI_SUCCESS);
  }
}

// Setting byte 12 to 0x10 makes the sector size 4096 on a 512-byte disk. Byte 22 belongs to the
// 16-bit FAT size, which FAT32 keeps at zero. A FAT of 500 sectors holds 64000 entries, fewer than
// the 68768 clusters. The 0x03 turns the root's entry into 0x0FFFFF03, which is no end mark. The
// names become parts of test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Volumes, FatVolumeLayerProbe,
    ::testing::Values(VolumeCase{"Valid", nullptr, ""},
                      VolumeCase{"NoSignature", [](auto &I) { I.Boot[511] = 0; }, "no boot-sector signature"},
                      VolumeCase{"SectorSizeOfAnotherDevice", [](auto &I) { I.Boot[12] = 0x10; },
                                 "sector size does not match the device"},
                      VolumeCase{"Fat16Fields", [](auto &I) { I.Boot[22] = 1; }, "FAT12/16 fields set"},
                      VolumeCase{"FatTooSmall", [](auto &I) { Fat32Image::Put(I.Boot, 36, 500); },
                                 "FAT smaller than the cluster count"},
                      VolumeCase{"NoFsInfo", [](auto &I) { I.FsInfo[0] = 0; }, "no FSInfo sector"},
                      VolumeCase{"RootNotEndOfChain", [](auto &I) { I.FatStart[8] = 0x03; },
                                 "root directory is not a one-cluster chain"},
                      VolumeCase{"OldBytesInTheRoot", [](auto &I) { I.RootFirstByte = 0xAF; },
                                 "root directory holds entries"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
