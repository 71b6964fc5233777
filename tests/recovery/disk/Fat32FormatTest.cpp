// FAT32 formatting of partitions of chosen sizes on sparse disks: the cluster-size table at its
// thresholds, a partition too small for FAT32 refused before any division or write, FAT sizes
// that cover every cluster, the refusals of the formatter, and failures returned unchanged.
#include <gtest/gtest.h>

#include "RecoveryDiskFixture.h"
#include "recovery/disk/RecoveryDiskInternal.h"

using namespace disktest;

namespace {

// Checks the cluster-size and FAT-size arithmetic on its own, then whole formats on simulated GPT
// disks. The format tests create a partition of an exact size with RecoveryPartitionOf, format it,
// and read the result from the raw disk or ask the simulated volume driver to mount it.
// RecoveryPartitionOf must come before PartitionBytes because it sets DiskUnderTest. It also
// clears the write log, so later write counts cover only the formatter.
struct SizeRow {
  UINT32 TotalSectors;
  UINT8 SectorsPerCluster;
};

class Fat32SizeTableRow : public ::testing::TestWithParam<SizeRow> {};

TEST_P(Fat32SizeTableRow, PicksTheFirstRowAtOrAboveTheSize) {
  EXPECT_EQ(Fat32SectorsPerCluster(GetParam().TotalSectors), GetParam().SectorsPerCluster);
}

// Each limit belongs to the lower row: 532480 sectors still get 1 sector per cluster and 532481
// get 8. A result of 0 marks a size too small for FAT32.
INSTANTIATE_TEST_SUITE_P(Thresholds, Fat32SizeTableRow,
                         ::testing::Values(SizeRow{0, 0}, SizeRow{66600, 0}, SizeRow{66601, 1}, SizeRow{532480, 1},
                                           SizeRow{532481, 8}, SizeRow{16777216, 8}, SizeRow{16777217, 16},
                                           SizeRow{33554432, 16}, SizeRow{33554433, 32}, SizeRow{67108864, 32},
                                           SizeRow{67108865, 64}, SizeRow{0xFFFFFFFF, 64}));

// The rounded-down size leaves some volumes' last clusters without a FAT entry; the size grows by
// whole sectors exactly then, and stays as computed everywhere else.
TEST(Fat32FatSectors, CoversEveryClusterAndGrowsOnlyWhenTheQuotientFallsShort) {
  unsigned long Grown = 0;
  // Starts at the first size with a nonzero cluster size, which keeps the divisions by Spc valid.
  for (UINT32 Total = 66601; Total < 3000000; Total += 7) {
    const UINT8 Spc = Fat32SectorsPerCluster(Total);
    const UINT32 Quotient = Total / (128 * Spc + 1);
    const UINT32 Fat = Fat32FatSectors(Total, Spc, 512);
    const UINT64 Clusters = (Total - 32 - 2ULL * Fat) / Spc;
    // A 512-byte FAT sector holds 128 four-byte entries. The first two entries are reserved, so
    // the table needs two more than there are clusters.
    ASSERT_GE(UINT64{Fat} * 128, Clusters + 2) << Total;
    const UINT64 QuotientClusters = (Total - 32 - 2ULL * Quotient) / Spc;
    // With 532518 sectors and 8 per cluster the quotient is 532518 / 1025 = 519. That gives 519 *
    // 128 = 66432 entries, but 66431 clusters need 66433, so the FAT must grow to 520.
    if (UINT64{Quotient} * 128 >= QuotientClusters + 2) {
      ASSERT_EQ(Fat, Quotient) << Total;
    } else {
      ASSERT_EQ(Fat, Quotient + 1) << Total;
      Grown++;
    }
  }
  EXPECT_GT(Grown, 0u) << "the sweep reaches sizes where the quotient falls short";
}

class Fat32FormatTest : public RecoveryDiskTest {
protected:
  // A GPT disk of 512-byte blocks whose "os_boot" partition has PartitionSectors sectors.
  EFI_HANDLE RecoveryPartitionOf(UINT64 PartitionSectors, UINT32 BlockSize = 512) {
    // The 16384-byte entry array is rounded up to whole blocks: 32 blocks of 512 bytes, or 2 of
    // 8192.
    const UINT64 ArrayBlocks = (16384 + BlockSize - 1) / BlockSize;
    DiskUnderTest = AddSparseDisk(BlockSize, PartitionSectors + 2 * ArrayBlocks + 4);
    EXPECT_EQ(WriteEmptyGpt(DiskUnderTest->Handle()), EFI_SUCCESS);
    EFI_HANDLE Partition = nullptr;
    EXPECT_EQ(AddRecoveryPartition(DiskUnderTest->Handle(), &Partition), EFI_SUCCESS);
    // LastBlock is inclusive, hence the + 1. This confirms that the disk size chosen above really
    // gave the requested partition.
    EXPECT_EQ(Storage.Partitions.Children(DiskUnderTest->Handle()).at(0)->Media.LastBlock + 1, PartitionSectors);
    DiskUnderTest->Storage().ClearWrites();
    return Partition;
  }
  std::vector<UINT8> PartitionBytes(UINT64 Sector, size_t Size) {
    // Sector counts from the start of the partition, so its first LBA is added before reading the
    // whole disk.
    const UINT64 Start = Storage.Partitions.Children(DiskUnderTest->Handle()).at(0)->Partition().StartingLba;
    return DiskUnderTest->Storage().Peek((Start + Sector) * DiskUnderTest->Media.BlockSize, Size);
  }
  sim::DiskDevice *DiskUnderTest = nullptr;
};

struct FormatCase {
  UINT64 PartitionSectors;
  UINT8 SectorsPerCluster;
  UINT32 FatSectors;
  UINT32 FreeCount;
};

void PrintTo(const FormatCase &Case, std::ostream *Out) { *Out << Case.PartitionSectors << " sectors"; }

class Fat32FormatSize : public Fat32FormatTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Fat32FormatSize, WritesTheGeometryAndMounts) {
  const FormatCase &Case = GetParam();
  EFI_HANDLE Partition = RecoveryPartitionOf(Case.PartitionSectors);
  ASSERT_EQ(FormatFat32Partition(Partition), EFI_SUCCESS);
  const std::vector<UINT8> Boot = PartitionBytes(0, 512);
  EXPECT_EQ(Le(Boot, 13, 1), Case.SectorsPerCluster);
  EXPECT_EQ(Le(Boot, 32, 4), Case.PartitionSectors);
  EXPECT_EQ(Le(Boot, 36, 4), Case.FatSectors);
  // FSInfo counts free clusters, without the one the root directory takes: 66601 - 32 - 2 * 516 =
  // 65537 clusters, so 65536 are free.
  EXPECT_EQ(Le(PartitionBytes(1, 512), 488, 4), Case.FreeCount);
  EXPECT_NE(Storage.Volumes.VolumeOn(Partition), nullptr) << Storage.Volumes.Refusal(Partition);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Fat32FormatSize,
                         ::testing::Values(FormatCase{66601, 1, 516, 65536}, FormatCase{532480, 1, 4127, 524193},
                                           FormatCase{532481, 8, 519, 66425},
                                           // The quotient, 519 sectors, has no entry for the last cluster.
                                           FormatCase{532518, 8, 520, 66429}, FormatCase{2097084, 8, 2045, 261619}));

TEST_F(Fat32FormatTest, PartitionTooSmallForFat32IsRefusedBeforeAnyWrite) {
  EFI_HANDLE Partition = RecoveryPartitionOf(66600);
  EXPECT_EQ(FormatFat32Partition(Partition), EFI_UNSUPPORTED);
  EXPECT_TRUE(DiskUnderTest->Storage().Writes().empty());
  EXPECT_EQ(Storage.Volumes.VolumeOn(Partition), nullptr);
}

TEST_F(Fat32FormatTest, PartitionBeyondThirtyTwoBitSectorCountsIsRefused) {
  // One more than a 32-bit sector count can hold; cut to 32 bits it would read as 0.
  EFI_HANDLE Partition = RecoveryPartitionOf(0x100000000);
  EXPECT_EQ(FormatFat32Partition(Partition), EFI_UNSUPPORTED);
  EXPECT_TRUE(DiskUnderTest->Storage().Writes().empty());
}

TEST_F(Fat32FormatTest, SectorSizeFat32CannotDescribeIsRefused) {
  EFI_HANDLE Partition = RecoveryPartitionOf(70000, 8192);
  EXPECT_EQ(FormatFat32Partition(Partition), EFI_UNSUPPORTED);
  EXPECT_TRUE(DiskUnderTest->Storage().Writes().empty());
}

TEST_F(Fat32FormatTest, OnlyPresentLogicalPartitionsAreFormatted) {
  EFI_HANDLE Partition = RecoveryPartitionOf(70000);
  EXPECT_EQ(FormatFat32Partition(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FormatFat32Partition(DiskUnderTest->Handle()), EFI_INVALID_PARAMETER) << "the whole disk";
  // The handle was a valid partition until here, so the missing medium alone causes the next
  // refusal.
  Storage.Partitions.Children(DiskUnderTest->Handle()).at(0)->Media.MediaPresent = FALSE;
  EXPECT_EQ(FormatFat32Partition(Partition), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(DiskUnderTest->Storage().Writes().empty());
}

TEST_F(Fat32FormatTest, EachFailingWriteEndsTheFormatWithItsStatus) {
  for (unsigned long Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    // Each round needs a fresh disk, or writes from the previous round would upset the counts.
    StartOver();
    EFI_HANDLE Partition = RecoveryPartitionOf(70000);
    // Armed only after the partition exists, so Nth counts the formatter's writes. The loop ends
    // once Nth passes the last of them.
    DiskUnderTest->Storage().FailWrite(Nth, EFI_WRITE_PROTECTED);
    const EFI_STATUS Status = FormatFat32Partition(Partition);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Nth, 7u) << "boot sector, backup, FSInfo, two FATs, root cluster";
      break;
    }
    EXPECT_EQ(Status, EFI_WRITE_PROTECTED);
    // Only the writes before the failing one are logged, so the formatter stopped there.
    EXPECT_EQ(DiskUnderTest->Storage().Writes().size(), Nth - 1);
    EXPECT_EQ(Storage.Volumes.VolumeOn(Partition), nullptr);
  }
}

TEST_F(Fat32FormatTest, FatBufferAllocationFailureIsOutOfResources) {
  EFI_HANDLE Partition = RecoveryPartitionOf(70000);
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(FormatFat32Partition(Partition), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(DiskUnderTest->Storage().Writes().size(), 3u) << "boot records stay written";
}

TEST_F(Fat32FormatTest, TablesNeedBothInterfacesAndARoomyFat) {
  FAT32_BOOT_SECTOR Sector{};
  EXPECT_EQ(WriteFat32Tables(nullptr, nullptr, &Sector), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteFat32BootRecords(nullptr, nullptr), EFI_INVALID_PARAMETER);
  sim::DiskDevice *Disk = AddSparseDisk(512, 1024);
  // A valid sector size leaves the FAT size of 0 as the reason for the refusal.
  Sector.BytesPerSector = 512;
  Sector.FATSz32 = 0;
  EXPECT_EQ(WriteFat32Tables(Disk->BlockIo(), Disk->DiskIo(), &Sector), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Disk->Storage().Writes().empty());
}

} // namespace
