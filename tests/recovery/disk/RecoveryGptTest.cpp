// The partition table on disks other than the standard one: media the writer must refuse, tables
// the partition adder must refuse (outside input), where a new partition goes when others exist,
// and the protective record of a disk too large for its 32-bit size.
#include <gtest/gtest.h>

#include <functional>

#include "RecoveryDiskFixture.h"
#include "platform/lib/Memory.h"
#include "recovery/disk/RecoveryDiskInternal.h"

using namespace disktest;

namespace {

// The last block is 4095. The backup header takes it and the 32-block backup array takes 4063 to
// 4094, which leaves 4062 as the last usable block. Tests write that as SmallDiskBlocks - 34, and
// the first usable block is 35.
constexpr UINT64 SmallDiskBlocks = 4096; // 2 MiB with 512-byte blocks: E = 32, LastUsable 4062

// Tests here follow one course: WriteEmptyGpt lays down a table, PutEntry or a direct poke changes
// it behind the code's back, and AddRecoveryPartition then has to place a partition or refuse.
// Results are read from the raw disk bytes, from the list of recorded writes and from the children
// the partition driver produced.
class RecoveryGptTest : public RecoveryDiskTest {
protected:
  // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. If the
  // table could not be written, the test goes on and still gets the disk.
  sim::DiskDevice *FreshGptDisk(UINT32 BlockSize = 512, UINT64 Blocks = SmallDiskBlocks) {
    sim::DiskDevice *Disk = AddSparseDisk(BlockSize, Blocks);
    EXPECT_EQ(WriteEmptyGpt(Disk->Handle()), EFI_SUCCESS);
    return Disk;
  }
  // Puts a used entry at Index of both arrays, with valid checksums so the partition driver reads
  // the table too.
  void PutEntry(sim::DiskDevice *Disk, UINT32 Index, UINT64 Start, UINT64 End, UINT8 GuidSeed) {
    // Offsets in this helper assume 512-byte blocks, so it suits only disks made with that block
    // size.
    const UINT64 Last = Disk->Media.LastBlock;
    // The array is read from the primary copy alone and later written to both places, so earlier
    // entries survive and the two copies stay equal. 16384 bytes are 128 entries of 128 bytes.
    std::vector<UINT8> Array = Disk->Storage().Peek(2 * 512, 16384);
    std::vector<UINT8> Entry(128, 0);
    Entry[0] = 0xAA; // some type
    // Only the first byte of the partition's unique GUID is set, so entries on one disk need
    // different seeds to have different GUIDs.
    Entry[16] = GuidSeed;
    // Both block numbers are stored little-endian, and End is the last block inside the partition.
    // A Start of 1001 (0x3E9) becomes the bytes E9 03 followed by six zeros.
    for (int Byte = 0; Byte < 8; Byte++) {
      Entry[32 + Byte] = static_cast<UINT8>(Start >> (8 * Byte));
      Entry[40 + Byte] = static_cast<UINT8>(End >> (8 * Byte));
    }
    std::copy(Entry.begin(), Entry.end(), Array.begin() + Index * 128);
    // The array checksum covers all 128 entries, free ones included, and is the same for both
    // headers.
    const UINT32 ArrayCrc = ZlibCrc32(Array.data(), Array.size());
    // Each header is patched in its own copy, since the primary and the backup differ in where
    // they say they and their arrays lie.
    for (UINT64 HeaderLba : {UINT64{1}, Last}) {
      std::vector<UINT8> Header = Disk->Storage().Peek(HeaderLba * 512, 92);
      std::memcpy(Header.data() + 88, &ArrayCrc, 4);
      // This has to come after the array checksum is stored at offset 88, because the header
      // checksum covers that field.
      const UINT32 HeaderCrc = GptHeaderCrc(Header);
      std::memcpy(Header.data() + 16, &HeaderCrc, 4);
      Disk->Storage().Poke(HeaderLba * 512, Header);
      // The array's position is taken from offset 72 of the header in hand, which sends the same
      // bytes to the primary array in one pass and to the backup array in the other.
      Disk->Storage().Poke(Le(Header, 72, 8) * 512, Array);
    }
  }
  // Reads the primary array only, so a test using it says nothing about the backup. Entry 2, for
  // example, starts at byte 1024 + 256 = 1280.
  std::vector<UINT8> EntryAt(sim::DiskDevice *Disk, UINT32 Index) {
    return Disk->Storage().Peek(2 * 512 + Index * 128, 128);
  }
};

// One unsuitable medium. Change may be empty, for cases where the block size or block count alone
// is the reason for the refusal.
struct MediaCase {
  const char *Name;
  UINT32 BlockSize;
  UINT64 Blocks;
  std::function<void(EFI_BLOCK_IO_MEDIA &)> Change;
};

// GoogleTest finds this overload by argument type and prints the case name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const MediaCase &Case, std::ostream *Out) { *Out << Case.Name; }

class EmptyGptRefusal : public RecoveryGptTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(EmptyGptRefusal, RefusesBeforeWritingAnything) {
  sim::DiskDevice *Disk = AddSparseDisk(GetParam().BlockSize, GetParam().Blocks);
  // The medium is altered after the disk was added and before the writer sees it. The check is
  // needed because calling an empty std::function throws.
  if (GetParam().Change) {
    GetParam().Change(Disk->Media);
  }
  EXPECT_EQ(WriteEmptyGpt(Disk->Handle()), EFI_INVALID_PARAMETER);
  // The status alone is not enough: a writer that noticed the problem halfway would already have
  // destroyed what the disk held.
  EXPECT_TRUE(Disk->Storage().Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Media, EmptyGptRefusal,
    ::testing::Values(MediaCase{"NoMedia", 512, SmallDiskBlocks, [](auto &M) { M.MediaPresent = FALSE; }},
                      MediaCase{"LogicalPartition", 512, SmallDiskBlocks, [](auto &M) { M.LogicalPartition = TRUE; }},
                      MediaCase{"ReadOnly", 512, SmallDiskBlocks, [](auto &M) { M.ReadOnly = TRUE; }},
                      // A header at byte 256 would overwrite the MBR's partition records.
                      MediaCase{"BlocksBelow512", 256, SmallDiskBlocks, nullptr},
                      // 2E + 4 blocks are the least that give LastUsableLBA >= FirstUsableLBA.
                      MediaCase{"NoUsableBlock", 512, 2 * 32 + 4, nullptr}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RecoveryGptTest, SmallestDiskWithAUsableBlockGetsATable) {
  // With 69 blocks the last block is 68, and taking off the backup header and its 32 array blocks
  // leaves 35, which is also the first usable block. One block fewer gives 34, below the first
  // usable one, and is refused in the cases above.
  sim::DiskDevice *Disk = AddSparseDisk(512, 2 * 32 + 5);
  ASSERT_EQ(WriteEmptyGpt(Disk->Handle()), EFI_SUCCESS);
  const std::vector<UINT8> Header = Disk->Storage().Peek(512, 92);
  // Offsets 40 and 48 hold the first and last usable block. Both are inclusive, so equal values
  // mean exactly one usable block.
  EXPECT_EQ(Le(Header, 40, 8), 35u);
  EXPECT_EQ(Le(Header, 48, 8), 35u);
}

struct MbrSizeCase {
  UINT64 Blocks;
  UINT32 SizeInLba;
};

class ProtectiveMbrSize : public RecoveryGptTest, public ::testing::WithParamInterface<MbrSizeCase> {};

TEST_P(ProtectiveMbrSize, RecordsLastBlockOrAllOnesBeyond32Bits) {
  sim::DiskDevice *Disk = FreshGptDisk(512, GetParam().Blocks);
  // The first MBR record starts at byte 446 and its size field lies 12 bytes into it, hence 458.
  EXPECT_EQ(static_cast<UINT32>(Le(Disk->Storage().Peek(0, 512), 458, 4)), GetParam().SizeInLba);
}

// The cases surround the 32-bit limit. 0xFFFFFFFF blocks end at block 0xFFFFFFFE, which is stored
// as it is; one block more ends at 0xFFFFFFFF, which still just fits. 0x100000002 blocks end at
// 0x100000001, which would be cut to 1 if it were merely truncated, so all ones are expected.
INSTANTIATE_TEST_SUITE_P(LastBlock, ProtectiveMbrSize,
                         ::testing::Values(MbrSizeCase{0xFFFFFFFF, 0xFFFFFFFE}, MbrSizeCase{0x100000000, 0xFFFFFFFF},
                                           MbrSizeCase{0x100000002, 0xFFFFFFFF}));

TEST_F(RecoveryGptTest, FreshTablePutsThePartitionInEntryZeroAtFirstUsable) {
  sim::DiskDevice *Disk = FreshGptDisk();
  EFI_HANDLE Partition = nullptr;
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), &Partition), EFI_SUCCESS);
  const std::vector<UINT8> Entry = EntryAt(Disk, 0);
  EXPECT_EQ(Le(Entry, 32, 8), 35u);
  // The partition takes the whole usable range, up to block 4062.
  EXPECT_EQ(Le(Entry, 40, 8), SmallDiskBlocks - 34);
  // The child exists only if the partition driver has read the new table by the time the adder
  // returns, and the returned handle must be that child. ASSERT protects the index on the next
  // line.
  ASSERT_EQ(Storage.Partitions.Children(Disk->Handle()).size(), 1u);
  EXPECT_EQ(Storage.Partitions.Children(Disk->Handle())[0]->Handle(), Partition);
}

TEST_F(RecoveryGptTest, SecondAddIsRefusedAndChangesNothing) {
  sim::DiskDevice *Disk = FreshGptDisk();
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_SUCCESS);
  // Forgets the writes of the first add, so that the check below counts only those of the second.
  Disk->Storage().ClearWrites();
  EFI_HANDLE Partition = nullptr;
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), &Partition), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Disk->Storage().Writes().empty());
  // A refused call leaves the caller's handle variable as it was.
  EXPECT_EQ(Partition, nullptr);
}

TEST_F(RecoveryGptTest, NewPartitionFollowsTheFurthestExistingOne) {
  sim::DiskDevice *Disk = FreshGptDisk();
  // The two existing partitions cover 35 to 1000 and 1001 to 2000, so the new one must begin at
  // 2001, the block after the highest end, and go into entry 2, the first free one.
  PutEntry(Disk, 0, 35, 1000, 1);
  PutEntry(Disk, 1, 1001, 2000, 2);
  EFI_HANDLE Partition = nullptr;
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), &Partition), EFI_SUCCESS);
  const std::vector<UINT8> Entry = EntryAt(Disk, 2);
  // Bytes 16 to 31 are the unique GUID, by which the recovery partition is told from the others.
  EXPECT_EQ(Slice(Entry, 16, 16), RecoveryPartitionGuidBytes);
  EXPECT_EQ(Le(Entry, 32, 8), 2001u);
  EXPECT_EQ(Le(Entry, 40, 8), SmallDiskBlocks - 34);
  // Three children show that the driver accepted the two older entries as well as the new one,
  // which is why PutEntry keeps the checksums valid.
  EXPECT_EQ(Storage.Partitions.Children(Disk->Handle()).size(), 3u);
}

// Entry 0 being free does not make the first usable block free: a partition recorded in a later
// entry may start there.
TEST_F(RecoveryGptTest, FreeEntryZeroDoesNotOverlapAPartitionInALaterEntry) {
  sim::DiskDevice *Disk = FreshGptDisk();
  // Entry 3 holds blocks 35 to 1000 while entries 0 to 2 are free. The new partition takes entry 0
  // but starts at 1001: the entry number and the position on the disk are chosen independently.
  PutEntry(Disk, 3, 35, 1000, 1);
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_SUCCESS);
  const std::vector<UINT8> Entry = EntryAt(Disk, 0);
  EXPECT_EQ(Slice(Entry, 16, 16), RecoveryPartitionGuidBytes);
  EXPECT_EQ(Le(Entry, 32, 8), 1001u);
}

TEST_F(RecoveryGptTest, NoRoomLeftAfterTheLastPartitionIsOutOfResources) {
  sim::DiskDevice *Disk = FreshGptDisk();
  // The existing partition ends at 4062, the last usable block, so the next start would be 4063,
  // where the backup array begins. Free entries remain, so space is the only thing missing.
  PutEntry(Disk, 0, 35, SmallDiskBlocks - 34, 1);
  Disk->Storage().ClearWrites();
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Disk->Storage().Writes().empty());
}

// A disk with no room left: the trace names the step that found none, then each step it ended.
TEST_F(RecoveryGptTest, NoRoomLeftIsTracedFromPlacePartitionUp) {
  sim::DiskDevice *Disk = FreshGptDisk();
  PutEntry(Disk, 0, 35, SmallDiskBlocks - 34, 1);
  // Drops what the setup logged, since the comparison below expects the exact list of traces.
  Sim.Log.Clear();
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_OUT_OF_RESOURCES);
  std::vector<std::string> Traces;
  for (const sim::TimelineEntry &Entry : Sim.Log.OfKind("Trace")) {
    // Keeps the text before " (" so the test does not depend on the details that follow. Without
    // such a part, find returns npos and the whole text is kept.
    Traces.push_back(Entry.Detail.substr(0, Entry.Detail.find(" (")));
  }
  EXPECT_EQ(Traces, (std::vector<std::string>{"TRACE PlacePartition: EFI_OUT_OF_RESOURCES",
                                              "TRACE AddEntryToTable: EFI_OUT_OF_RESOURCES",
                                              "TRACE AddRecoveryPartition: EFI_OUT_OF_RESOURCES"}));
}

TEST_F(RecoveryGptTest, FullTableIsOutOfResources) {
  sim::DiskDevice *Disk = FreshGptDisk();
  // Each of the 128 entries takes a single block, from 35 up to 162. Blocks 163 to 4062 stay free,
  // so the refusal can come only from the lack of a free entry.
  for (UINT32 Index = 0; Index < 128; Index++) {
    PutEntry(Disk, Index, 35 + Index, 35 + Index, static_cast<UINT8>(Index + 1));
  }
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_OUT_OF_RESOURCES);
}

TEST_F(RecoveryGptTest, ExistingRecoveryPartitionInAFullTableIsInvalidParameter) {
  sim::DiskDevice *Disk = FreshGptDisk();
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_SUCCESS);
  // Starts at 1 to leave the recovery partition in entry 0. Both reasons to refuse now hold, and
  // the existing recovery partition must win over the full table, so the caller can tell "already
  // there" from "no room".
  for (UINT32 Index = 1; Index < 128; Index++) {
    PutEntry(Disk, Index, 35, 35, static_cast<UINT8>(Index + 1));
  }
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_INVALID_PARAMETER);
}

// Changes to what WriteEmptyGpt left on a 2 MiB disk; the checksums are left stale on purpose,
// since the adder does not check them.
struct TableCase {
  const char *Name;
  size_t Offset; // from the start of the disk
  std::vector<UINT8> Bytes;
};

void PrintTo(const TableCase &Case, std::ostream *Out) { *Out << Case.Name; }

std::vector<UINT8> Le64(UINT64 Value) {
  std::vector<UINT8> Bytes(8);
  for (int Byte = 0; Byte < 8; Byte++) {
    Bytes[Byte] = static_cast<UINT8>(Value >> (8 * Byte));
  }
  return Bytes;
}
// Takes the low four bytes of the 64-bit form, which come first in little-endian order: 0x00010001
// gives 01 00 01 00.
std::vector<UINT8> Le32(UINT32 Value) {
  std::vector<UINT8> Bytes = Le64(Value);
  Bytes.resize(4);
  return Bytes;
}

class MalformedTable : public RecoveryGptTest, public ::testing::WithParamInterface<TableCase> {};

// The changes all fall in the MBR or the primary header, while the backup table stays as
// WriteEmptyGpt left it. Expecting a refusal therefore also fixes that the adder does not fall
// back to the backup.
TEST_P(MalformedTable, IsRefusedWithoutWriting) {
  sim::DiskDevice *Disk = FreshGptDisk();
  Disk->Storage().Poke(GetParam().Offset, GetParam().Bytes);
  Disk->Storage().ClearWrites();
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Disk->Storage().Writes().empty());
}

// The primary header is in block 1, at byte 512 of these disks; the field offsets below are added
// to it.
constexpr size_t Hdr = 512;
// Some of the numbers: 2048 entries of 128 bytes take 512 blocks, from block 2 to 513, and so run
// over the first usable block, 35. An array at block 2^62 has a byte offset of 2^71, which wraps
// to 0 in 64 bits, so the block number must be checked before it is multiplied. A first usable
// block of 20 lies inside the primary array (2 to 33), a last one of 4076 inside the backup array
// (4063 to 4094), and a first one of 4066 lies above the last, 4062.
INSTANTIATE_TEST_SUITE_P(
    OutsideInput, MalformedTable,
    ::testing::Values(TableCase{"MbrSignature", 510, {0x55, 0x00}}, TableCase{"BootableRecord", 446, {0x80}},
                      TableCase{"NotProtectiveType", 450, {0x07}}, TableCase{"RecordNotAtLba1", 454, Le32(2)},
                      TableCase{"HeaderSignature", Hdr, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'X'}},
                      TableCase{"Revision", Hdr + 8, Le32(0x00010001)}, TableCase{"MyLba", Hdr + 24, Le64(2)},
                      TableCase{"AlternateNotLastBlock", Hdr + 32, Le64(SmallDiskBlocks - 2)},
                      // The checksum would cover bytes beyond the 92 that were read.
                      TableCase{"HeaderSizeAbove92", Hdr + 12, Le32(512)},
                      // Entries walked in 128-byte steps would land inside 256-byte entries.
                      TableCase{"EntrySize256", Hdr + 84, Le32(256)},
                      TableCase{"ArrayOverTheHeader", Hdr + 72, Le64(1)},
                      TableCase{"ArrayReachingTheBackup", Hdr + 80, Le32(2048)},
                      TableCase{"ArrayBeyondTheDisk", Hdr + 72, Le64(UINT64{1} << 62)},
                      TableCase{"UsableRangeOverThePrimaryArray", Hdr + 40, Le64(20)},
                      TableCase{"UsableRangeOverTheBackupArray", Hdr + 48, Le64(SmallDiskBlocks - 20)},
                      TableCase{"UsableRangeReversed", Hdr + 40, Le64(SmallDiskBlocks - 30)}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RecoveryGptTest, AdderRefusesPartitionsAndMissingMedia) {
  sim::DiskDevice *Disk = FreshGptDisk();
  EFI_HANDLE Partition = nullptr;
  // This add succeeds so that the next line has a real partition handle to pass in.
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), &Partition), EFI_SUCCESS);
  EXPECT_EQ(AddRecoveryPartition(Partition, nullptr), EFI_INVALID_PARAMETER) << "a logical partition";
  Disk->Media.MediaPresent = FALSE;
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddRecoveryPartition(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RecoveryGptTest, FlushFailureOfTheRefreshIsReturned) {
  sim::DiskDevice *Disk = AddSparseDisk(512, SmallDiskBlocks);
  // No write is made to fail here, so the error can come only from the flush: written blocks do
  // not count as success until the flush has succeeded.
  Disk->SetFlushStatus(EFI_DEVICE_ERROR);
  EXPECT_EQ(WriteEmptyGpt(Disk->Handle()), EFI_DEVICE_ERROR);
}

// Every write of the table writer and the adder, made to fail in turn: the medium's status comes
// back unchanged and nothing after the failing write is written.
TEST_F(RecoveryGptTest, EachFailingWriteEndsTheStepWithItsStatus) {
  // The loop has no bound of its own. It ends in the first round where both steps succeed, which
  // means Nth has passed the last write they make.
  for (unsigned long Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    // A new disk each round, so that no round starts with blocks or write counts from the one
    // before.
    sim::DiskDevice *Disk = AddSparseDisk(512, SmallDiskBlocks);
    Disk->Storage().FailWrite(Nth, EFI_DEVICE_ERROR);
    EFI_STATUS Status = WriteEmptyGpt(Disk->Handle());
    // The adder runs only on a complete table. Failures 1 to 4 therefore hit WriteEmptyGpt, and 5
    // to 8 hit the adder.
    if (Status == EFI_SUCCESS) {
      Status = AddRecoveryPartition(Disk->Handle(), nullptr);
    }
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Nth, 9u) << "MBR, primary, backup header, backup array; then 2 x (header, array)";
      EXPECT_EQ(Disk->Storage().Writes().size(), 8u);
      break;
    }
    EXPECT_EQ(Status, EFI_DEVICE_ERROR);
    // The failing write is not recorded, so a failure at the fifth write leaves four. A higher
    // count would mean the code went on writing after the error.
    EXPECT_EQ(Disk->Storage().Writes().size(), Nth - 1);
  }
}

TEST_F(RecoveryGptTest, ArrayAllocationFailureIsOutOfResources) {
  sim::DiskDevice *Disk = FreshGptDisk();
  // Set after the table is written, so the allocation that fails is the adder's first.
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(AddRecoveryPartition(Disk->Handle(), nullptr), EFI_OUT_OF_RESOURCES);
}

TEST_F(RecoveryGptTest, FindReportsNotFoundWithoutTheRecoveryPartition) {
  sim::DiskDevice *Disk = FreshGptDisk();
  PutEntry(Disk, 0, 35, 100, 7);
  // PutEntry changed the storage directly, which the partition driver cannot notice. Reinstalling
  // Block I/O makes the firmware reconnect the drivers, and the table is read again.
  ASSERT_EQ(
      gBS->ReinstallProtocolInterface(Disk->Handle(), &EFI_BLOCK_IO_PROTOCOL_GUID, Disk->BlockIo(), Disk->BlockIo()),
      EFI_SUCCESS);
  ASSERT_EQ(Storage.Partitions.Children(Disk->Handle()).size(), 1u) << "another partition is there";
  EFI_HANDLE Partition = nullptr;
  EXPECT_EQ(FindRecoveryPartition(&Partition), EFI_NOT_FOUND);
  EXPECT_EQ(FindRecoveryPartition(nullptr), EFI_INVALID_PARAMETER);
}

// A complete device path, end node included, and the status expected when its last node is looked
// up.
struct NodeCase {
  const char *Name;
  std::vector<UINT8> Path;
  EFI_STATUS Expected;
};

void PrintTo(const NodeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HardDriveNode : public RecoveryGptTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(HardDriveNode, IsCopiedOnlyWhenTheLastNodeIsAWholeHardDriveNode) {
  // A null handle makes InstallProtocolInterface create a new one, which carries nothing but this
  // device path.
  EFI_HANDLE Handle = nullptr;
  // The protocol database stores the pointer to these bytes, not a copy, so the vector must stay
  // unchanged and alive until the uninstall below.
  std::vector<UINT8> Path = GetParam().Path;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  HARDDRIVE_DEVICE_PATH *Node = nullptr;
  EXPECT_EQ(GetHardDriveNode(Handle, &Node), GetParam().Expected);
  if (Node != nullptr) {
    // A hard drive node is 42 bytes, a 4-byte header and a 38-byte body, and sits just before the
    // 4-byte end node. The copy must match it byte for byte.
    EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8 *>(Node), reinterpret_cast<UINT8 *>(Node) + 42),
              Slice(Path, Path.size() - 4 - 42, 42));
    // The node is a pool allocation that belongs to the caller.
    FreePool(Node);
  }
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data()), EFI_SUCCESS);
}

// Builds a vendor disk path followed by one node of the given type. BodySize leaves out the node's
// 4-byte header, so 38 gives a node of 42 bytes.
std::vector<UINT8> PathEndingIn(UINT8 Type, UINT8 SubType, size_t BodySize) {
  std::vector<UINT8> Vendor = sim::VendorDiskPath(1);
  // Cuts off the vendor path's own end node; otherwise the path would stop there and the added
  // node would never be reached.
  Vendor.resize(Vendor.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return sim::MakeDevicePath({Vendor, sim::MakePathNode(Type, SubType, std::vector<UINT8>(BodySize, 0x11))});
}

// The truncated case has the right type and subtype but is only 24 bytes long, so copying 42 would
// read past the node. The type alone must not decide.
INSTANTIATE_TEST_SUITE_P(
    LastNode, HardDriveNode,
    ::testing::Values(NodeCase{"HardDrive", PathEndingIn(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 38), EFI_SUCCESS},
                      NodeCase{"TruncatedHardDrive", PathEndingIn(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 20),
                               EFI_NOT_FOUND},
                      NodeCase{"CdRom", PathEndingIn(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 20), EFI_NOT_FOUND},
                      NodeCase{"WholeDisk", sim::VendorDiskPath(1), EFI_NOT_FOUND},
                      NodeCase{"EmptyPath", sim::MakeDevicePath({}), EFI_NOT_FOUND}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RecoveryGptTest, HardDriveNodeNeedsAnEmptyOutPointerAndADevicePath) {
  sim::DiskDevice *Disk = FreshGptDisk();
  EFI_HANDLE Partition = nullptr;
  ASSERT_EQ(AddRecoveryPartition(Disk->Handle(), &Partition), EFI_SUCCESS);
  // The handle is a good partition, so only the out pointer that is already set can cause the
  // refusal. It must also keep its value, as overwriting it could lose an allocation the caller
  // still holds.
  HARDDRIVE_DEVICE_PATH Existing{};
  HARDDRIVE_DEVICE_PATH *Node = &Existing;
  EXPECT_EQ(GetHardDriveNode(Partition, &Node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Node, &Existing);
  // A handle exists only while it carries a protocol, so this one gets an unrelated interface.
  // Marker just supplies an address for it.
  EFI_HANDLE Bare = nullptr;
  int Marker = 0;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &EFI_DISK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  // Cleared so that the pointer check passes and the missing device path is what gets reported.
  Node = nullptr;
  EXPECT_EQ(GetHardDriveNode(Bare, &Node), EFI_UNSUPPORTED) << "OpenProtocol's status, unchanged";
  ASSERT_EQ(gBS->UninstallProtocolInterface(Bare, &EFI_DISK_IO_PROTOCOL_GUID, &Marker), EFI_SUCCESS);
}

} // namespace
