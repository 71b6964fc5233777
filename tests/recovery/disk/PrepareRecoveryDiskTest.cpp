// The 1 GiB recovery disk end to end, for 512- and 4096-byte blocks: every byte of the protective
// MBR, both GPT headers (checksums recomputed with zlib), the "os_boot" entry, the boot sector and
// its backup, FSInfo, both FATs and the root directory cluster, on a RAM disk whose memory starts
// with the allocator's fill bytes, as uncleared memory would.
#include <gtest/gtest.h>

#include <string>

#include "RecoveryDiskFixture.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "platform/lib/Memory.h"
#include "recovery/disk/RecoveryDiskInternal.h"

using namespace disktest;

namespace {

// The figures of the 1 GiB disk, written out rather than computed.
struct Geometry {
  UINT32 BlockSize;
  // Zero-based, so it is the block count minus one: 1 GiB / 512 = 2097152 blocks gives 2097151.
  UINT64 LastBlock;
  UINT64 ArrayBlocks; // E
  UINT64 FirstUsable, LastUsable, BackupArrayLba;
  UINT8 SectorsPerCluster;
  // The first FAT starts at sector 32 of the partition, so SecondFatSector is 32 + FatSectors.
  // FreeCount is the number of data clusters less the one the root directory takes.
  UINT32 FatSectors, SecondFatSector, FreeCount;
  // Both ends are inclusive, hence the + 1: 2097118 - 35 + 1 = 2097084 sectors for 512-byte
  // blocks.
  UINT32 TotalSectors() const { return static_cast<UINT32>(LastUsable - FirstUsable + 1); }
  // Turns a sector counted from the partition's start into a byte offset on the whole disk, which
  // is what Bytes() takes. Sector 32 with 512-byte blocks is (35 + 32) * 512 = 34304.
  UINT64 PartitionByte(UINT64 Sector) const { return (FirstUsable + Sector) * BlockSize; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Geometry's namespace;
// without it a failing case would print the struct as raw bytes.
void PrintTo(const Geometry &G, std::ostream *Out) { *Out << G.BlockSize << "-byte blocks"; }

// The entry array is 16384 bytes, 32 blocks here. It fills blocks 2-33, and the backup copy fills
// 2097119-2097150, just below the backup header. The data area starts at sector 32 + 2 * 2045 =
// 4122, leaving 2092962 sectors or 261620 whole clusters of 8; minus the root's, 261619 are free.
const Geometry Blocks512{512, 2097151, 32, 35, 2097118, 2097119, 8, 2045, 2077, 261619};
// Here the array takes 4 blocks and a cluster is one sector. Data starts at 32 + 2 * 2032 = 4096,
// so 262132 - 4096 = 258036 clusters, 258035 of them free.
const Geometry Blocks4096{4096, 262143, 4, 7, 262138, 262139, 1, 2032, 2064, 258035};

// One little-endian number in a record. Size is in bytes and at most 8, since Le gathers the value
// into a UINT64.
struct Field {
  size_t Offset, Size;
  UINT64 Value;
};

void ExpectFields(const std::vector<UINT8> &Bytes, const std::vector<Field> &Fields, const char *Record) {
  for (const Field &F : Fields) {
    EXPECT_EQ(Le(Bytes, F.Offset, F.Size), F.Value) << Record << " at offset " << F.Offset;
  }
}

class PrepareRecoveryDiskGeometry : public RecoveryDiskTest, public ::testing::WithParamInterface<Geometry> {
protected:
  void SetUp() override {
    // The base class starts the storage stack first. The block size has to be set before
    // PrepareRecoveryDisk, because the disk is created inside that call.
    RecoveryDiskTest::SetUp();
    Storage.RamDisks.SetBlockSize(GetParam().BlockSize);
    ASSERT_EQ(PrepareRecoveryDisk(&Partition), EFI_SUCCESS);
  }
  EFI_HANDLE Partition = nullptr;
};

TEST_P(PrepareRecoveryDiskGeometry, AsksTheServiceForOneGibibyte) {
  // Comparing the whole list also proves that the service was asked exactly once.
  ASSERT_EQ(Storage.RamDisks.RequestedSizes(), std::vector<UINT64>{0x40000000});
  EXPECT_EQ(Storage.RamDisks.LastDisk()->Media.LastBlock, GetParam().LastBlock);
}

TEST_P(PrepareRecoveryDiskGeometry, WritesTheProtectiveMbr) {
  const std::vector<UINT8> Mbr = Bytes(0, 512);
  EXPECT_TRUE(AllZero(Mbr, 0, 446)) << "no boot code, disk signature 0";
  // The record's last four bytes are its length in blocks. It starts at block 1 and runs to the
  // end of the disk, so the length equals LastBlock: 2097151 is 0x1FFFFF, stored as FF FF 1F 00.
  EXPECT_EQ(Slice(Mbr, 446, 16),
            (std::vector<UINT8>{0x00, 0x00, 0x02, 0x00, 0xEE, 0x0F, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,
                                static_cast<UINT8>(GetParam().LastBlock), static_cast<UINT8>(GetParam().LastBlock >> 8),
                                static_cast<UINT8>(GetParam().LastBlock >> 16),
                                static_cast<UINT8>(GetParam().LastBlock >> 24)}));
  EXPECT_TRUE(AllZero(Mbr, 462, 510)) << "records 2-4";
  EXPECT_EQ(Mbr[510], 0x55);
  EXPECT_EQ(Mbr[511], 0xAA);
}

TEST_P(PrepareRecoveryDiskGeometry, WritesBothGptHeadersWithValidChecksums) {
  const Geometry &G = GetParam();
  // 128 entries of 128 bytes. The primary array is read once and serves as the reference for both
  // headers' checksums and for the backup array.
  const std::vector<UINT8> Array = Bytes(2 * G.BlockSize, 16384);
  struct Copy {
    const char *Name;
    UINT64 Lba, Alternate, ArrayLba;
  };
  // The two headers mirror each other: each names its own block, then the other's. Their array
  // positions differ too, so each header has its own checksum and neither can be a plain copy of
  // the other.
  for (const Copy &C : {Copy{"primary", 1, G.LastBlock, 2}, Copy{"backup", G.LastBlock, 1, G.BackupArrayLba}}) {
    SCOPED_TRACE(C.Name);
    const std::vector<UINT8> Block = Bytes(C.Lba * G.BlockSize, G.BlockSize);
    EXPECT_EQ(std::string(Block.begin(), Block.begin() + 8), "EFI PART");
    ExpectFields(Block,
                 {{8, 4, 0x00010000},
                  {12, 4, 92},
                  {20, 4, 0},
                  {24, 8, C.Lba},
                  {32, 8, C.Alternate},
                  {40, 8, G.FirstUsable},
                  {48, 8, G.LastUsable},
                  {72, 8, C.ArrayLba},
                  {80, 4, 128},
                  {84, 4, 128}},
                 C.Name);
    EXPECT_EQ(Slice(Block, 56, 16), RecoveryDiskGuidBytes);
    // The stored checksum was computed with its own field zeroed; GptHeaderCrc clears those bytes
    // in its by-value copy, so Block stays intact for the checks below.
    EXPECT_EQ(Le(Block, 16, 4), GptHeaderCrc(Slice(Block, 0, 92)));
    EXPECT_EQ(Le(Block, 88, 4), ZlibCrc32(Array.data(), Array.size()));
    EXPECT_TRUE(AllZero(Block, 92)) << "the rest of the header block";
    EXPECT_EQ(Bytes(C.ArrayLba * G.BlockSize, 16384), Array) << "both arrays hold the same entries";
  }
}

TEST_P(PrepareRecoveryDiskGeometry, DescribesOsBootInTheFirstEntry) {
  const Geometry &G = GetParam();
  const std::vector<UINT8> Array = Bytes(2 * G.BlockSize, 16384);
  EXPECT_EQ(Slice(Array, 0, 16), EspTypeBytes);
  EXPECT_EQ(Slice(Array, 16, 16), RecoveryPartitionGuidBytes);
  ExpectFields(Array, {{32, 8, G.FirstUsable}, {40, 8, G.LastUsable}, {48, 8, 0}}, "entry 0");
  const std::vector<UINT8> Name = {'o', 0, 's', 0, '_', 0, 'b', 0, 'o', 0, 'o', 0, 't', 0};
  // The name is UTF-16LE, 14 bytes for seven characters, so the zero check below starts at 56 + 14
  // = 70.
  EXPECT_EQ(Slice(Array, 56, Name.size()), Name);
  EXPECT_TRUE(AllZero(Array, 56 + Name.size(), 128)) << "NUL and the rest of the name field";
  EXPECT_TRUE(AllZero(Array, 128)) << "entries 1-127 stay free";
}

TEST_P(PrepareRecoveryDiskGeometry, WritesTheBootSectorAndItsBackup) {
  const Geometry &G = GetParam();
  const std::vector<UINT8> Boot = Bytes(G.PartitionByte(0), 512);
  EXPECT_EQ(Slice(Boot, 0, 11), (std::vector<UINT8>{0xEB, 0x34, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'}));
  // The zeros at 17, 19 and 22 are the 16-bit counts that FAT32 leaves empty in favour of the
  // 32-bit ones at 32 and 36. Offsets 44, 48 and 50 name the root cluster, the FSInfo sector and
  // the backup boot sector, which the other tests rely on.
  ExpectFields(Boot,
               {{11, 2, G.BlockSize},
                {13, 1, G.SectorsPerCluster},
                {14, 2, 32},
                {16, 1, 2},
                {17, 2, 0},
                {19, 2, 0},
                {21, 1, 0xF8},
                {22, 2, 0},
                {24, 2, 63},
                {26, 2, 255},
                {28, 4, 63},
                {32, 4, G.TotalSectors()},
                {36, 4, G.FatSectors},
                {40, 2, 0},
                {42, 2, 0},
                {44, 4, 2},
                {48, 2, 1},
                {50, 2, 6},
                {64, 1, 0x80},
                {65, 1, 0},
                {66, 1, 0x29},
                {67, 4, 0x12071990},
                {510, 2, 0xAA55}},
               "boot sector");
  EXPECT_TRUE(AllZero(Boot, 52, 64));
  EXPECT_EQ(std::string(Boot.begin() + 71, Boot.begin() + 82), "NO NAME    ");
  EXPECT_EQ(std::string(Boot.begin() + 82, Boot.begin() + 90), "FAT32   ");
  EXPECT_TRUE(AllZero(Boot, 90, 510)) << "no boot code";
  EXPECT_EQ(Bytes(G.PartitionByte(6), 512), Boot) << "backup boot sector";
}

TEST_P(PrepareRecoveryDiskGeometry, WritesFsInfoInSectorOne) {
  const Geometry &G = GetParam();
  const std::vector<UINT8> FsInfo = Bytes(G.PartitionByte(1), 512);
  // The last field is read as four bytes, so 0xAA550000 puts 55 AA at offsets 510 and 511, as in
  // the boot sector.
  ExpectFields(FsInfo,
               {{0, 4, 0x41615252}, {484, 4, 0x61417272}, {488, 4, G.FreeCount}, {492, 4, 2}, {508, 4, 0xAA550000}},
               "FSInfo");
  EXPECT_TRUE(AllZero(FsInfo, 4, 484));
  EXPECT_TRUE(AllZero(FsInfo, 496, 508));
}

TEST_P(PrepareRecoveryDiskGeometry, WritesBothFatsAndAnEmptyRootCluster) {
  const Geometry &G = GetParam();
  const size_t FatBytes = static_cast<size_t>(G.FatSectors) * G.BlockSize;
  // Three 32-bit entries: 0x0FFFFFF8 carries the media byte F8 from the boot sector, the second is
  // reserved, and the third marks cluster 2, the root directory, as a chain of one cluster.
  const std::vector<UINT8> First = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  for (UINT64 FatSector : {UINT64{32}, UINT64{G.SecondFatSector}}) {
    SCOPED_TRACE(FatSector);
    const std::vector<UINT8> Fat = Bytes(G.PartitionByte(FatSector), FatBytes);
    EXPECT_EQ(Slice(Fat, 0, 12), First);
    EXPECT_TRUE(AllZero(Fat, 12)) << "every other cluster free";
  }
  // Cluster 2 is the first data cluster and follows both FATs directly: sector 4122 for 512-byte
  // blocks, 4096 for 4096-byte ones.
  const UINT64 RootSector = 32 + 2 * UINT64{G.FatSectors};
  EXPECT_TRUE(AllZero(Bytes(G.PartitionByte(RootSector), G.SectorsPerCluster * G.BlockSize)))
      << "cluster 2 must read as an empty directory although the disk's memory started uncleared";
  // Samples the first 16 bytes of cluster 3. They must still hold the memory's fill byte, which
  // shows that the format did not clear beyond the root cluster.
  EXPECT_EQ(Bytes(G.PartitionByte(RootSector + G.SectorsPerCluster), 16), std::vector<UINT8>(16, 0xAF))
      << "the rest of the data area is left as it was";
}

TEST_P(PrepareRecoveryDiskGeometry, WritesTablesAndFatsInSingleCalls) {
  const Geometry &G = GetParam();
  const std::vector<sim::DiskWrite> &Writes = Disk().Writes();
  // Offset and length must both match one recorded write, so a table or FAT written in pieces, or
  // merged with its neighbour, does not count. Other writes and their order are left open.
  auto Wrote = [&](UINT64 Offset, UINT64 Length) {
    for (const sim::DiskWrite &W : Writes) {
      if (W.Offset == Offset && W.Length == Length) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(Wrote(G.BlockSize, G.BlockSize + 16384)) << "primary header block and array together";
  const UINT64 FatBytes = UINT64{G.FatSectors} * G.BlockSize;
  EXPECT_TRUE(Wrote(G.PartitionByte(32), FatBytes));
  EXPECT_TRUE(Wrote(G.PartitionByte(G.SecondFatSector), FatBytes));
}

TEST_P(PrepareRecoveryDiskGeometry, ReturnsTheMountedOsBootPartition) {
  const Geometry &G = GetParam();
  // Exactly one child means that the re-probes left no stale or duplicate partition handle behind,
  // and it must be the handle the caller received.
  std::vector<sim::PartitionDevice *> Children = Storage.Partitions.Children(Storage.RamDisks.LastDisk()->Handle());
  ASSERT_EQ(Children.size(), 1u);
  EXPECT_EQ(Children[0]->Handle(), Partition);
  HARDDRIVE_DEVICE_PATH *Node = nullptr;
  ASSERT_EQ(GetHardDriveNode(Partition, &Node), EFI_SUCCESS);
  EXPECT_EQ(Node->PartitionNumber, 1u);
  EXPECT_EQ(Node->PartitionStart, G.FirstUsable);
  EXPECT_EQ(Node->PartitionSize, G.TotalSectors());
  EXPECT_EQ(std::vector<UINT8>(Node->Signature, Node->Signature + 16), RecoveryPartitionGuidBytes);
  // The node is the caller's to free; kept, it would show up in the leak check at teardown.
  FreePool(Node);

  VOID *FileSystem = nullptr;
  // The protocol being present shows that the FAT layer accepted the volume; if it did not, the
  // message gives its reason.
  ASSERT_EQ(gBS->HandleProtocol(Partition, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &FileSystem), EFI_SUCCESS)
      << Storage.Volumes.Refusal(Partition);
  EFI_FILE_PROTOCOL *Root = nullptr;
  auto *Volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(FileSystem);
  ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
}

// The generator names the cases Blocks512 and Blocks4096 instead of 0 and 1; GoogleTest needs such
// names to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(BlockSizes, PrepareRecoveryDiskGeometry, ::testing::Values(Blocks512, Blocks4096),
                         [](const auto &Info) { return "Blocks" + std::to_string(Info.param.BlockSize); });

} // namespace
