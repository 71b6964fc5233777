// The simulated block devices and the RAM-disk service: the checks every Block I/O and Disk I/O
// call goes through, scripted medium failures, and RAM disks made from tracked pages.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/RamDiskService.h"
#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

// Puts a 64-block disk, whose block size is the test parameter, on a handle of the simulated
// firmware. Its tests reach the disk through that handle or through its own protocol tables, while
// BlockDeviceAccess calls the tables of disks it puts on no handle and RamDiskServiceTest creates
// its disks through a protocol. The base class is set up first and torn down last, because the
// disk is installed in and removed from the handle database it provides.
class BlockDeviceTest : public SimulatorTest, public ::testing::WithParamInterface<UINT32> {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    Disk = sim::MakeSparseDisk(GetParam(), 64);
    ASSERT_EQ(Disk->Install(Sim.BootServices(), sim::VendorDiskPath(7)), EFI_SUCCESS);
  }
  void TearDown() override {
    (void)Disk->Uninstall();
    SimulatorTest::TearDown();
  }
  std::unique_ptr<sim::DiskDevice> Disk;
};

TEST_P(BlockDeviceTest, HandleCarriesBlockIoDiskIoAndPath) {
  VOID *BlockIo = nullptr, *DiskIo = nullptr, *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Disk->Handle(), &EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo), EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Disk->Handle(), &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo), EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Disk->Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path), EFI_SUCCESS);
  const EFI_BLOCK_IO_MEDIA *Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(BlockIo)->Media;
  EXPECT_EQ(Media->BlockSize, GetParam());
  // Blocks are numbered from 0, so the last of 64 is 63.
  EXPECT_EQ(Media->LastBlock, 63u);
  EXPECT_TRUE(Media->MediaPresent);
  EXPECT_FALSE(Media->LogicalPartition);
  EXPECT_EQ(static_cast<const UINT8 *>(Path)[0], HARDWARE_DEVICE_PATH);
}

TEST_P(BlockDeviceTest, DiskIoAndBlockIoSeeTheSameBytes) {
  // Disk I/O takes a byte offset and any length, so one write may cross blocks. With 512-byte
  // blocks, 515 bytes from offset 511 cover the last byte of block 0, all of block 1 and two bytes
  // of block 2. Block 1, read through Block I/O, must then be 0x5A throughout.
  std::vector<UINT8> Written(GetParam() + 3, 0x5A);
  EFI_DISK_IO_PROTOCOL *DiskIo = Disk->DiskIo();
  ASSERT_EQ(DiskIo->WriteDisk(DiskIo, 1, GetParam() - 1, Written.size(), Written.data()), EFI_SUCCESS);
  std::vector<UINT8> Block(GetParam());
  EFI_BLOCK_IO_PROTOCOL *BlockIo = Disk->BlockIo();
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 1, 1, Block.size(), Block.data()), EFI_SUCCESS);
  EXPECT_EQ(Block, std::vector<UINT8>(GetParam(), 0x5A));
  // The storage records the write as one piece at its byte offset, not split at the block
  // boundaries.
  EXPECT_EQ(Disk->Storage().Writes().size(), 1u);
  EXPECT_EQ(Disk->Storage().Writes()[0].Offset, GetParam() - 1);
}

// One access made through both protocols, which agree in the cases below except where the length
// isn't a whole number of blocks.
struct AccessCase {
  const char *Name;
  UINT32 MediaId;
  UINT64 Offset; // in blocks
  UINTN Length;  // in bytes
  bool Writing;
  bool ReadOnly;
  bool Present;
  EFI_STATUS Disk;  // through Disk I/O at Offset blocks
  EFI_STATUS Block; // through Block I/O at LBA Offset
};

// The test framework finds this by argument type when it prints a parameter. Without it a case
// would be shown as raw bytes.
void PrintTo(const AccessCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BlockDeviceAccess : public SimulatorTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(BlockDeviceAccess, IsCheckedAsFirmwareChecksIt) {
  const AccessCase &Case = GetParam();
  auto Disk = sim::MakeSparseDisk(512, 64);
  // Changing the media record after the disk has been made is enough for both protocols to apply
  // it.
  Disk->Media.ReadOnly = Case.ReadOnly;
  Disk->Media.MediaPresent = Case.Present;
  std::vector<UINT8> Buffer(Case.Length + 1);
  EFI_DISK_IO_PROTOCOL *DiskIo = Disk->DiskIo();
  EFI_BLOCK_IO_PROTOCOL *BlockIo = Disk->BlockIo();
  // Disk I/O wants bytes where Block I/O wants a block number: block 63 becomes offset 32256.
  const UINT64 Offset = Case.Offset * 512;
  EXPECT_EQ(Case.Writing ? DiskIo->WriteDisk(DiskIo, Case.MediaId, Offset, Case.Length, Buffer.data())
                         : DiskIo->ReadDisk(DiskIo, Case.MediaId, Offset, Case.Length, Buffer.data()),
            Case.Disk);
  EXPECT_EQ(Case.Writing ? BlockIo->WriteBlocks(BlockIo, Case.MediaId, Case.Offset, Case.Length, Buffer.data())
                         : BlockIo->ReadBlocks(BlockIo, Case.MediaId, Case.Offset, Case.Length, Buffer.data()),
            Case.Block);
}

// The disk holds 64 * 512 = 32768 bytes. From offset 32256, 512 bytes end exactly there and 1024
// run past it, while block 64 starts at the end and leaves no room. A length of 100 is refused by
// Block I/O alone, which moves whole blocks. The other rows vary the media ID, the write
// protection and the presence of the medium. The lambda turns each name into a test name, so names
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BlockDeviceAccess,
                         ::testing::Values(AccessCase{.Name = "LastBlock",
                                                      .MediaId = 1,
                                                      .Offset = 63,
                                                      .Length = 512,
                                                      .Writing = true,
                                                      .ReadOnly = false,
                                                      .Present = true,
                                                      .Disk = EFI_SUCCESS,
                                                      .Block = EFI_SUCCESS},
                                           AccessCase{.Name = "PastTheEnd",
                                                      .MediaId = 1,
                                                      .Offset = 63,
                                                      .Length = 1024,
                                                      .Writing = false,
                                                      .ReadOnly = false,
                                                      .Present = true,
                                                      .Disk = EFI_INVALID_PARAMETER,
                                                      .Block = EFI_INVALID_PARAMETER},
                                           AccessCase{.Name = "BeyondLastBlock",
                                                      .MediaId = 1,
                                                      .Offset = 64,
                                                      .Length = 512,
                                                      .Writing = false,
                                                      .ReadOnly = false,
                                                      .Present = true,
                                                      .Disk = EFI_INVALID_PARAMETER,
                                                      .Block = EFI_INVALID_PARAMETER},
                                           AccessCase{.Name = "PartBlock",
                                                      .MediaId = 1,
                                                      .Offset = 0,
                                                      .Length = 100,
                                                      .Writing = false,
                                                      .ReadOnly = false,
                                                      .Present = true,
                                                      .Disk = EFI_SUCCESS,
                                                      .Block = EFI_BAD_BUFFER_SIZE},
                                           AccessCase{.Name = "OtherMedia",
                                                      .MediaId = 2,
                                                      .Offset = 0,
                                                      .Length = 512,
                                                      .Writing = false,
                                                      .ReadOnly = false,
                                                      .Present = true,
                                                      .Disk = EFI_MEDIA_CHANGED,
                                                      .Block = EFI_MEDIA_CHANGED},
                                           AccessCase{.Name = "ReadOnlyWrite",
                                                      .MediaId = 1,
                                                      .Offset = 0,
                                                      .Length = 512,
                                                      .Writing = true,
                                                      .ReadOnly = true,
                                                      .Present = true,
                                                      .Disk = EFI_WRITE_PROTECTED,
                                                      .Block = EFI_WRITE_PROTECTED},
                                           AccessCase{.Name = "ReadOnlyRead",
                                                      .MediaId = 1,
                                                      .Offset = 0,
                                                      .Length = 512,
                                                      .Writing = false,
                                                      .ReadOnly = true,
                                                      .Present = true,
                                                      .Disk = EFI_SUCCESS,
                                                      .Block = EFI_SUCCESS},
                                           AccessCase{.Name = "NoMedia",
                                                      .MediaId = 1,
                                                      .Offset = 0,
                                                      .Length = 512,
                                                      .Writing = false,
                                                      .ReadOnly = false,
                                                      .Present = false,
                                                      .Disk = EFI_NO_MEDIA,
                                                      .Block = EFI_NO_MEDIA}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BlockDeviceAccess, ScriptedMediumFailuresComeBackOnceAndChangeNothing) {
  auto Disk = sim::MakeSparseDisk(512, 8);
  std::vector<UINT8> Bytes(512, 0x11);
  EFI_DISK_IO_PROTOCOL *DiskIo = Disk->DiskIo();
  // Writes are counted from here, starting at 1: the first passes, the second fails and the third
  // passes again, because a scripted failure is used up when it strikes.
  Disk->Storage().FailWrite(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, 1, 0, 512, Bytes.data()), EFI_SUCCESS);
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, 1, 512, 512, Bytes.data()), EFI_DEVICE_ERROR);
  // The failed write would have stored 0x11 here, so zeros show that it left the medium alone.
  EXPECT_TRUE(Disk->Storage().IsZero(512, 512));
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, 1, 512, 512, Bytes.data()), EFI_SUCCESS);
  Disk->Storage().FailRead(1, EFI_NO_RESPONSE);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 1, 0, 512, Bytes.data()), EFI_NO_RESPONSE);
  Disk->SetFlushStatus(EFI_DEVICE_ERROR);
  EXPECT_EQ(Disk->BlockIo()->FlushBlocks(Disk->BlockIo()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Disk->FlushCount(), 1u);
}

// Runs each BlockDeviceTest test with both sizes, so an offset computed with a fixed 512 would
// fail at 4096.
INSTANTIATE_TEST_SUITE_P(BlockSizes, BlockDeviceTest, ::testing::Values(512u, 4096u));

// The service is installed first and its protocol then looked up by GUID, so the tests call it as
// a boot-time client would. Disks are removed before the simulator goes down, while their handles
// and pages can still be released.
class RamDiskServiceTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Service.Install(), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&RAM_DISK_CREATE_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
    Create = static_cast<RAM_DISK_CREATE_PROTOCOL *>(Interface);
  }
  void TearDown() override {
    Service.RemoveAll();
    SimulatorTest::TearDown();
  }
  sim::RamDiskService Service{Sim.BootServices()};
  RAM_DISK_CREATE_PROTOCOL *Create = nullptr;
};

TEST_F(RamDiskServiceTest, DiskIsMadeOfTrackedPagesAndNamedByARamDiskPath) {
  // With blocks of 4096 bytes, 1 << 20 bytes make 256 blocks, so the last one is 255.
  Service.SetBlockSize(4096);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Create->CreateRamDisk(Create, 1 << 20, &Handle), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  // The disk's pages must be the one allocation outstanding. Their address is compared with the
  // device path below.
  const std::vector<sim::Allocation> Held = Sim.Memory.Outstanding();
  ASSERT_EQ(Held.size(), 1u);
  EXPECT_TRUE(Held[0].Pages);
  EXPECT_EQ(Held[0].Size, 1u << 20);
  VOID *Interface = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  const EFI_BLOCK_IO_MEDIA *Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media;
  EXPECT_EQ(Media->BlockSize, 4096u);
  EXPECT_EQ(Media->LastBlock, 255u);
  EXPECT_FALSE(Media->ReadOnly);
  ASSERT_EQ(gBS->HandleProtocol(Handle, &EFI_DISK_IO_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  // Copied out because a device path promises no alignment for its nodes. The two addresses inside
  // are copied as 8 bytes each, which avoids reading them through a 64-bit pointer.
  MEDIA_RAM_DISK_DEVICE_PATH Node;
  std::memcpy(&Node, Interface, sizeof(Node));
  EXPECT_EQ(Node.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node.Header.SubType, MEDIA_RAM_DISK_DP);
  UINT64 Start = 0, End = 0;
  std::memcpy(&Start, Node.StartingAddr, 8);
  std::memcpy(&End, Node.EndingAddr, 8);
  EXPECT_EQ(Start, reinterpret_cast<uintptr_t>(Held[0].Address));
  // The ending address is that of the last byte, not one past it, hence the minus one.
  EXPECT_EQ(End, Start + (1 << 20) - 1);
  // Fresh pages carry the tracker's fill byte, so finding it shows that creation doesn't clear the
  // memory unless SetStartZeroed asks for it.
  EXPECT_EQ(Service.LastDisk()->Storage().Peek(0, 1)[0], sim::MemoryTracker::PoolFillByte)
      << "the memory holds what the pages held";
  // Removal has to give back the pages and take the protocols off the handle. The check accepts
  // any failure status, since an unknown handle and an absent protocol both mean that the disk is
  // gone.
  Service.RemoveAll();
  EXPECT_TRUE(Sim.Memory.Outstanding().empty());
  EXPECT_NE(gBS->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
}

TEST_F(RamDiskServiceTest, FailedPagesFailTheCreation) {
  // Makes the allocation of the disk's pages fail. The handle must stay null and no half-made disk
  // may be kept.
  Sim.Memory.FailAllocation(1);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Create->CreateRamDisk(Create, 1 << 20, &Handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_TRUE(Service.Disks().empty());
}

TEST_F(RamDiskServiceTest, RefusesSizesThatAreNotWholeBlocks) {
  EFI_HANDLE Handle = nullptr;
  // Neither 0 nor 1000 is a positive multiple of the block size, while 4096 is turned down for its
  // null handle pointer.
  EXPECT_EQ(Create->CreateRamDisk(Create, 0, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Create->CreateRamDisk(Create, 1000, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Create->CreateRamDisk(Create, 4096, nullptr), EFI_INVALID_PARAMETER);
  // Refused requests are recorded as well, in call order.
  EXPECT_EQ(Service.RequestedSizes(), (std::vector<UINT64>{0, 1000, 4096}));
}

TEST_F(RamDiskServiceTest, ScriptedFailureAndZeroedStart) {
  // Applies to one creation: the 4096-byte request gets the scripted status, and the 8192-byte
  // request after it goes through.
  Service.FailNextCreate(EFI_UNSUPPORTED);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Create->CreateRamDisk(Create, 4096, &Handle), EFI_UNSUPPORTED);
  // Replaces the fill byte seen in fresh pages, so the new disk reads as zeros from its first byte
  // to its last.
  Service.SetStartZeroed(true);
  ASSERT_EQ(Create->CreateRamDisk(Create, 8192, &Handle), EFI_SUCCESS);
  EXPECT_TRUE(Service.LastDisk()->Storage().IsZero(0, 8192));
}

} // namespace
