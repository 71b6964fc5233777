// The formatted RAM disk checked by tools nobody here wrote. The disk is saved as a sparse image
// (only blocks holding something are written), the partition as an image of its own, and then:
// sgdisk verifies the GPT and its checksums, fsck.fat checks the volume, and mtools lists it and
// copies a file in and back out, after which fsck.fat checks it again.
//
// sgdisk reads an image file as a disk of 512-byte sectors, so the GPT of the 4096-byte-block
// disk cannot be checked by it; fsck.fat and mtools take the sector size from the boot sector and
// check that volume too. Each disk is checked twice: on memory that started zeroed, and on memory
// that started with old bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "RecoveryDiskFixture.h"
#include "recovery/disk/RecoveryDiskInternal.h"

namespace {

namespace fs = std::filesystem;

std::string FindTool(const std::string &Name) {
  std::string Path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  Path += ":/usr/sbin:/sbin:/usr/bin";
  size_t Start = 0;
  while (Start <= Path.size()) {
    const size_t End = Path.find(':', Start);
    const fs::path Candidate = fs::path(Path.substr(Start, End - Start)) / Name;
    if (::access(Candidate.c_str(), X_OK) == 0) {
      return Candidate.string();
    }
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return {};
}

struct ToolRun {
  int ExitCode;
  std::string Output;
};

ToolRun RunTool(const std::string &Command) {
  ToolRun Result{-1, {}};
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    return Result;
  }
  char Buffer[4096];
  size_t Got = 0;
  while ((Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Result.Output.append(Buffer, Got);
  }
  const int Status = ::pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

std::string Quoted(const fs::path &Path) { return "'" + Path.string() + "'"; }

// fsck.fat in read-only mode exits 0 only when it found nothing at all to correct, the FSInfo
// free-cluster hint included.
void ExpectClean(const std::string &Fsck, const fs::path &Image) {
  const ToolRun Check = RunTool(Fsck + " -n " + Quoted(Image));
  EXPECT_EQ(Check.ExitCode, 0) << Check.Output;
}

// Writes [First, First + Size) of the storage to a sparse file of Size bytes: blocks of zeros
// become holes. Only [First, First + Keep) is copied; the rest reads as zeros (holes) in the file.
void SaveSparse(const sim::DiskStorage &Storage, UINT64 First, UINT64 Size, UINT64 Keep, const fs::path &File) {
  const int Fd = ::open(File.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(Fd, 0) << File;
  constexpr UINT64 Chunk = 4096;
  for (UINT64 Offset = 0; Offset < Keep; Offset += Chunk) {
    const UINTN Length = static_cast<UINTN>(std::min(Chunk, Keep - Offset));
    if (Storage.IsZero(First + Offset, Length)) {
      continue;
    }
    const std::vector<UINT8> Bytes = Storage.Peek(First + Offset, Length);
    ASSERT_EQ(::pwrite(Fd, Bytes.data(), Bytes.size(), static_cast<off_t>(Offset)), static_cast<ssize_t>(Length));
  }
  ASSERT_EQ(::ftruncate(Fd, static_cast<off_t>(Size)), 0);
  ::close(Fd);
}

struct ToolCase {
  UINT32 BlockSize;
  bool StartZeroed;
};

void PrintTo(const ToolCase &Case, std::ostream *Out) {
  *Out << Case.BlockSize << "-byte blocks, memory " << (Case.StartZeroed ? "zeroed" : "uncleared");
}

class RecoveryDiskToolCheck : public RecoveryDiskTest, public ::testing::WithParamInterface<ToolCase> {
protected:
  void SetUp() override {
    RecoveryDiskTest::SetUp();
    // A parameterised test's name carries '/' and its index: kept in the name, it would make a
    // folder inside a folder, and removing Folder would leave the outer one behind.
    std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Folder = fs::path(::testing::TempDir()) / ("recovery-disk-" + std::to_string(::getpid()) + "-" + Name);
    fs::create_directories(Folder);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1); // the volume's CHS figures are nominal
    Storage.RamDisks.SetBlockSize(GetParam().BlockSize);
    Storage.RamDisks.SetStartZeroed(GetParam().StartZeroed);
    ASSERT_EQ(PrepareRecoveryDisk(&Partition), EFI_SUCCESS);
    SaveImages();
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
    RecoveryDiskTest::TearDown();
  }
  // On uncleared memory everything past the root directory cluster is old bytes; the tools read
  // only the tables and directories, so the images keep what the formatter wrote (and whatever old
  // bytes lie among it) and leave the untouched data area as holes.
  void SaveImages() {
    sim::DiskDevice *Disk = Storage.RamDisks.LastDisk();
    sim::PartitionDevice *Child = Storage.Partitions.Children(Disk->Handle()).at(0);
    const UINT64 BlockSize = Disk->Media.BlockSize;
    const UINT64 DiskBytes = Disk->SizeInBytes();
    PartitionStart = Child->Partition().StartingLba * BlockSize;
    const UINT64 PartitionBytes = Child->SizeInBytes();
    const std::vector<UINT8> Boot = Disk->Storage().Peek(PartitionStart, 512);
    const UINT64 Spc = Boot[13];
    const UINT64 FatSectors = disktest::Le(Boot, 36, 4);
    const UINT64 MetadataBytes = (32 + 2 * FatSectors + Spc) * BlockSize;
    const UINT64 PartitionKeep = GetParam().StartZeroed ? PartitionBytes : MetadataBytes;
    DiskImage = Folder / "disk.img";
    PartitionImage = Folder / "os_boot.img";
    SaveSparse(Disk->Storage(), 0, DiskBytes, GetParam().StartZeroed ? DiskBytes : PartitionStart + MetadataBytes,
               DiskImage);
    if (!GetParam().StartZeroed) {
      // The backup table at the end of the disk.
      const UINT64 Tail = DiskBytes - PartitionStart - PartitionBytes;
      const int Fd = ::open(DiskImage.c_str(), O_WRONLY);
      const std::vector<UINT8> Bytes = Disk->Storage().Peek(DiskBytes - Tail, Tail);
      ASSERT_EQ(::pwrite(Fd, Bytes.data(), Bytes.size(), static_cast<off_t>(DiskBytes - Tail)),
                static_cast<ssize_t>(Tail));
      ::close(Fd);
    }
    SaveSparse(Disk->Storage(), PartitionStart, PartitionBytes, PartitionKeep, PartitionImage);
  }

  fs::path Folder, DiskImage, PartitionImage;
  UINT64 PartitionStart = 0;
  EFI_HANDLE Partition = nullptr;
};

// sgdisk takes an image file for a disk of 512-byte sectors, so only those disks are given to it.
using SgdiskCheck = RecoveryDiskToolCheck;

TEST_P(SgdiskCheck, FindsAValidGpt) {
  const std::string Sgdisk = FindTool("sgdisk");
  if (Sgdisk.empty()) {
    GTEST_SKIP() << "sgdisk is not installed";
  }
  const ToolRun Verify = RunTool(Sgdisk + " -v " + Quoted(DiskImage));
  EXPECT_EQ(Verify.ExitCode, 0) << Verify.Output;
  EXPECT_NE(Verify.Output.find("No problems found"), std::string::npos) << Verify.Output;
  const ToolRun Info = RunTool(Sgdisk + " -i 1 " + Quoted(DiskImage));
  EXPECT_NE(Info.Output.find("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), std::string::npos) << Info.Output;
  EXPECT_NE(Info.Output.find("172645B4-1B04-4596-8FCD-F7D15079F188"), std::string::npos) << Info.Output;
  EXPECT_NE(Info.Output.find("First sector: 35 "), std::string::npos) << Info.Output;
  EXPECT_NE(Info.Output.find("Last sector: 2097118 "), std::string::npos) << Info.Output;
  EXPECT_NE(Info.Output.find("'os_boot'"), std::string::npos) << Info.Output;
  const ToolRun Table = RunTool(Sgdisk + " -p " + Quoted(DiskImage));
  EXPECT_NE(Table.Output.find("48B70991-4135-4722-AFBB-6978619F4D78"), std::string::npos) << Table.Output;
}

TEST_P(RecoveryDiskToolCheck, FsckFindsACleanVolume) {
  const std::string Fsck = FindTool("fsck.fat");
  if (Fsck.empty()) {
    GTEST_SKIP() << "fsck.fat is not installed";
  }
  const ToolRun Check = RunTool(Fsck + " -n -v " + Quoted(PartitionImage));
  EXPECT_NE(Check.Output.find(std::to_string(GetParam().BlockSize) + " bytes per logical sector"), std::string::npos)
      << Check.Output;
  EXPECT_NE(Check.Output.find("0 files"), std::string::npos) << Check.Output;
  ExpectClean(Fsck, PartitionImage);
}

TEST_P(RecoveryDiskToolCheck, MtoolsListsAndRoundTripsAFile) {
  const std::string Mdir = FindTool("mdir"), Mcopy = FindTool("mcopy"), Mmd = FindTool("mmd");
  const std::string Fsck = FindTool("fsck.fat");
  if (Mdir.empty() || Mcopy.empty() || Mmd.empty()) {
    GTEST_SKIP() << "mtools is not installed";
  }
  const std::string Image = " -i " + Quoted(PartitionImage) + " ";
  const ToolRun Listing = RunTool(Mdir + Image + "::");
  EXPECT_EQ(Listing.ExitCode, 0) << Listing.Output;
  EXPECT_NE(Listing.Output.find("1207-1990"), std::string::npos) << "volume serial\n" << Listing.Output;
  EXPECT_NE(Listing.Output.find("No files"), std::string::npos) << "an empty root\n" << Listing.Output;

  // The same volume reached inside the whole-disk image at the partition's byte offset.
  const ToolRun InDisk = RunTool(Mdir + " -i " + Quoted(DiskImage) + "@@" + std::to_string(PartitionStart) + " ::");
  EXPECT_EQ(InDisk.ExitCode, 0) << InDisk.Output;

  std::vector<char> Content(300 * 1024 + 17);
  std::mt19937 Random(1990);
  for (char &Byte : Content) {
    Byte = static_cast<char>(Random());
  }
  const fs::path In = Folder / "bootx64.efi", Out = Folder / "back.efi";
  std::ofstream(In, std::ios::binary).write(Content.data(), static_cast<std::streamsize>(Content.size()));
  ASSERT_EQ(RunTool(Mmd + Image + "::/efi").ExitCode, 0);
  ASSERT_EQ(RunTool(Mmd + Image + "::/efi/boot").ExitCode, 0);
  const ToolRun Copy = RunTool(Mcopy + Image + Quoted(In) + " ::/efi/boot/bootx64.efi");
  ASSERT_EQ(Copy.ExitCode, 0) << Copy.Output;
  const ToolRun Back = RunTool(Mcopy + Image + "::/efi/boot/bootx64.efi " + Quoted(Out));
  ASSERT_EQ(Back.ExitCode, 0) << Back.Output;
  std::ifstream Read(Out, std::ios::binary);
  const std::vector<char> Returned((std::istreambuf_iterator<char>(Read)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Returned, Content);
  if (!Fsck.empty()) {
    ExpectClean(Fsck, PartitionImage);
    const ToolRun Listed = RunTool(Fsck + " -n -l " + Quoted(PartitionImage));
    EXPECT_NE(Listed.Output.find("/EFI/BOOT/BOOTX64.EFI"), std::string::npos) << Listed.Output;
  }
}

std::string CaseName(const ::testing::TestParamInfo<ToolCase> &Info) {
  return "Blocks" + std::to_string(Info.param.BlockSize) + (Info.param.StartZeroed ? "Zeroed" : "Uncleared");
}

INSTANTIATE_TEST_SUITE_P(Disks, SgdiskCheck, ::testing::Values(ToolCase{512, true}, ToolCase{512, false}), CaseName);

INSTANTIATE_TEST_SUITE_P(Disks, RecoveryDiskToolCheck,
                         ::testing::Values(ToolCase{512, true}, ToolCase{512, false}, ToolCase{4096, true},
                                           ToolCase{4096, false}),
                         CaseName);

} // namespace
