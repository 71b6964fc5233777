// Deleting a tree except its kept folder, and copying a tree between volumes, best effort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileHelpersFixture.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

using sim::FileOperation;
using PathList = std::vector<std::u16string>;

// Builds small trees on in-memory volumes, runs DeleteTreeExcept or CopyTree on them and compares
// what is left with an expected listing. Faults are scripted with FailNext or FailAllocation
// before the call, because both helpers pass over a single bad entry and report mainly a failed
// listing of the folder they were given. The listings carry folders with a trailing slash ahead of
// their contents, so comparing two of them also checks structure and empty folders.
const CHAR16 *const DevFwList[] = {u"efi/kx/devfw"};

// The shift term changes the pattern every 512 bytes, so swapped or repeated blocks show. With
// Seed 2 the bytes begin 2, 9, 16, while byte 512 is 2 + 3584 + 1, which the cast cuts to 3. The
// pattern repeats only after 128 KiB.
std::vector<UINT8> Pattern(size_t Size, UINT8 Seed) {
  std::vector<UINT8> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<UINT8>(Seed + Index * 7 + (Index >> 9));
  }
  return Bytes;
}

class TreeOperationsTest : public FileHelpersTest {
protected:
  // The embedded device's tree: its firmware folder (in the case the device wrote it) among
  // things that are to go.
  void AddDeviceTree(sim::MemoryVolume &On) {
    On.AddFile(u"EFI/BOOT/BOOTX64.EFI", Pattern(300, 1));
    On.AddFile(u"EFI/KX/DEVFW/FW.BIN", Pattern(200, 2));
    On.AddFile(u"EFI/KX/DEVFW/Sub/Part.bin", Pattern(50, 3));
    // The name starts with the kept folder's name, so a comparison that stopped at the end of the
    // list entry would wrongly keep this file.
    On.AddFile(u"efi/kx/devfw2/y.bin", Pattern(10, 4));
    On.AddFile(u"efi/kx/other.txt", Pattern(10, 5));
    On.AddFile(u"readme.txt", Pattern(10, 6));
  }
  // The names keep the upper case they were created with, although the list entry is lower case:
  // the match must ignore case.
  static PathList KeptDeviceTree() {
    return {u"EFI/",
            u"EFI/KX/",
            u"EFI/KX/DEVFW/",
            u"EFI/KX/DEVFW/FW.BIN",
            u"EFI/KX/DEVFW/Sub/",
            u"EFI/KX/DEVFW/Sub/Part.bin"};
  }
  // The staged agent's tree, nested, with files of several sizes.
  void AddStagedTree(sim::MemoryVolume &On) {
    On.AddFile(u"efi/boot/bootx64.efi", Pattern(1 << 20, 10));
    On.AddFile(u"efi/boot/grub.cfg", Pattern(100, 11));
    On.AddFile(u"agent/a.bin", Pattern(5000, 12));
    On.AddFile(u"agent/b.bin", Pattern(7, 13));
    On.AddFile(u"agent/deep/er/c.bin", Pattern(4096, 14));
    // A folder without files has to be created in the copy for its own sake, since no file path
    // would bring it along.
    On.AddDirectory(u"agent/empty");
    On.AddFile(u"manifest.txt", Pattern(64, 15));
  }
  // Walks the copy only, so a file missing from it goes unnoticed. A test that expects a complete
  // copy must compare the two listings as well.
  void ExpectSameFiles(const sim::MemoryVolume &Copy, const sim::MemoryVolume &Original) {
    for (const std::u16string &Path : Copy.Walk()) {
      if (Path.back() != u'/') {
        EXPECT_EQ(Copy.ReadFile(Path), Original.ReadFile(Path)) << Describe({Path});
      }
    }
  }
};

TEST_F(TreeOperationsTest, WithoutAListEverythingGoes) {
  AddStagedTree(Volume);
  EXPECT_EQ(DeleteTreeExcept(Root(), nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(Volume.Walk(), PathList{});
}

TEST_F(TreeOperationsTest, TheFirmwareFolderAndTheFoldersOnTheWayToItStay) {
  AddDeviceTree(Volume);
  EXPECT_EQ(DeleteTreeExcept(Root(), nullptr, DevFwList, 1), EFI_SUCCESS);
  EXPECT_EQ(Volume.Walk(), KeptDeviceTree());
}

TEST_F(TreeOperationsTest, APrefixPlacesTheFolderInTheVolume) {
  AddDeviceTree(Volume);
  // The walk starts inside efi\kx, where the kept folder is just DEVFW; the prefix supplies the
  // part of the path that the list entry has in front. What lies outside the opened folder, such
  // as readme.txt, is untouched.
  EXPECT_EQ(DeleteTreeExcept(Folder(u"efi\\kx"), u"efi/kx", DevFwList, 1), EFI_SUCCESS);
  EXPECT_EQ(Volume.Walk(),
            (PathList{u"EFI/", u"EFI/BOOT/", u"EFI/BOOT/BOOTX64.EFI", u"EFI/KX/", u"EFI/KX/DEVFW/",
                      u"EFI/KX/DEVFW/FW.BIN", u"EFI/KX/DEVFW/Sub/", u"EFI/KX/DEVFW/Sub/Part.bin", u"readme.txt"}));
}

TEST_F(TreeOperationsTest, NothingToDeleteIsASuccess) {
  EXPECT_EQ(DeleteTreeExcept(Root(), nullptr, DevFwList, 1), EFI_SUCCESS) << "an empty root";
  Volume.AddFile(u"file.bin", {1});
  EXPECT_EQ(DeleteTreeExcept(Folder(u"file.bin"), nullptr, nullptr, 0), EFI_SUCCESS) << "not a folder";
  EXPECT_EQ(Volume.Walk(), PathList{u"file.bin"});
}

TEST_F(TreeOperationsTest, EntriesThatCannotBeOpenedOrDeletedArePassedOver) {
  Volume.AddFile(u"locked.bin", {1}, EFI_FILE_READ_ONLY);
  Volume.AddFile(u"busy.bin", {2});
  Volume.AddFile(u"stuck/inner.bin", {3});
  Volume.AddFile(u"gone.bin", {4});
  Volume.FailNext(FileOperation::Open, u"busy.bin", EFI_DEVICE_ERROR);
  // A failed delete is a warning code, which EFI_ERROR does not count as an error. The file stays,
  // and with it the folder stuck, which is not empty.
  Volume.FailNext(FileOperation::Delete, u"stuck/inner.bin", EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(DeleteTreeExcept(Root(), nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(Volume.Walk(), (PathList{u"locked.bin", u"busy.bin", u"stuck/", u"stuck/inner.bin"}));
}

TEST_F(TreeOperationsTest, AListingFailureIsReportedAfterWhatWasListedBeforeIt) {
  Volume.AddFile(u"first.bin", {1});
  Volume.AddFile(std::u16string(300, u'x'), {2}); // a name no entry buffer holds
  Volume.AddFile(u"after.bin", {3});
  EXPECT_EQ(DeleteTreeExcept(Root(), nullptr, nullptr, 0), EFI_BUFFER_TOO_SMALL);
  // The listing stops at the long name, so after.bin is never reached, while first.bin was already
  // deleted.
  EXPECT_EQ(Volume.List(), (PathList{std::u16string(300, u'x'), u"after.bin"}));
  // The empty path is the root itself: reading a folder's handle yields its entries, so this
  // breaks the listing.
  Volume.FailNext(FileOperation::Read, u"", EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(DeleteTreeExcept(Root(), nullptr, nullptr, 0), EFI_VOLUME_CORRUPTED);
}

// However memory runs out, the firmware folder survives: a path that cannot be built or compared
// is never taken for one that may go.
TEST_F(TreeOperationsTest, TheFirmwareFolderSurvivesEveryAllocationFailure) {
  // Each run fails one allocation later, until a run no longer reaches the one it was to fail.
  for (unsigned long Nth = 1, Made = 1; Made >= Nth - 1; Nth++) {
    Volume.Remove(u"efi");
    Volume.Remove(u"readme.txt");
    AddDeviceTree(Volume);
    (void)Root();
    // Taken after the root was opened, so that only allocations of the deletion are counted and
    // failed.
    const unsigned long Before = Sim.Memory.AllocationCount();
    Sim.Memory.FailAllocation(Nth);
    (void)DeleteTreeExcept(Root(), nullptr, DevFwList, 1);
    Sim.Memory.FailAllocation(0);
    // The loop condition sees Nth already incremented. If a run makes 5 allocations while the
    // sixth was to fail, 5 >= 6 is false and the loop ends.
    Made = Sim.Memory.AllocationCount() - Before;
    EXPECT_EQ(Volume.ReadFile(u"efi/kx/devfw/fw.bin"), Pattern(200, 2)) << Nth;
    EXPECT_EQ(Volume.ReadFile(u"efi/kx/devfw/sub/part.bin"), Pattern(50, 3)) << Nth;
    EXPECT_EQ(Volume.OpenHandleCount(), 1u) << Nth;
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Nth;
  }
}

TEST_F(TreeOperationsTest, CopiesANestedTreeByteForByte) {
  AddStagedTree(Volume);
  EXPECT_EQ(CopyTree(Root(), TargetRoot()), EFI_SUCCESS);
  EXPECT_EQ(Target.Walk(), Volume.Walk());
  ExpectSameFiles(Target, Volume);
}

TEST_F(TreeOperationsTest, AFailingFileOrFolderIsLeftOutAndTheRestCopied) {
  AddStagedTree(Volume);
  Volume.FailNext(FileOperation::Read, u"agent/a.bin", EFI_DEVICE_ERROR);
  // The source is read before the target file is created, so a.bin leaves nothing behind, whereas
  // this write failure leaves an empty grub.cfg.
  Target.FailNext(FileOperation::Write, u"efi/boot/grub.cfg", EFI_VOLUME_FULL);
  Target.FailNext(FileOperation::Open, u"agent/deep", EFI_ACCESS_DENIED);
  EXPECT_EQ(CopyTree(Root(), TargetRoot()), EFI_SUCCESS);
  EXPECT_EQ(Target.Walk(), (PathList{u"efi/", u"efi/boot/", u"efi/boot/bootx64.efi", u"efi/boot/grub.cfg", u"agent/",
                                     u"agent/b.bin", u"agent/empty/", u"manifest.txt"}));
  EXPECT_EQ(Target.ReadFile(u"efi/boot/grub.cfg"), std::vector<UINT8>{}) << "created, then the write failed";
  EXPECT_EQ(Target.ReadFile(u"efi/boot/bootx64.efi"), Volume.ReadFile(u"efi/boot/bootx64.efi"));
  EXPECT_EQ(Target.ReadFile(u"agent/b.bin"), Volume.ReadFile(u"agent/b.bin"));
}

TEST_F(TreeOperationsTest, EmptyFilesAreNotCopiedAndOldContentsDoNotLinger) {
  Volume.AddFile(u"empty.bin", {});
  Volume.AddFile(u"efi/kx/devfw/fw.bin", {9, 9});
  Target.AddFile(u"efi/kx/devfw/fw.bin", Pattern(500, 1));
  EXPECT_EQ(CopyTree(Root(), TargetRoot()), EFI_SUCCESS);
  EXPECT_FALSE(Target.Exists(u"empty.bin"));
  EXPECT_EQ(Target.ReadFile(u"efi/kx/devfw/fw.bin"), (std::vector<UINT8>{9, 9}));
}

TEST_F(TreeOperationsTest, CopyFailuresThatReachTheCaller) {
  EXPECT_EQ(CopyTree(nullptr, TargetRoot()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyTree(Root(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyTree(Root(), TargetRoot()), EFI_SUCCESS) << "an empty source";
  Volume.AddFile(u"a.bin", {1});
  // Unlike a failure on one file, a source root that cannot be listed makes the whole copy fail.
  Volume.FailNext(FileOperation::Read, u"", EFI_NO_MEDIA);
  EXPECT_EQ(CopyTree(Root(), TargetRoot()), EFI_NO_MEDIA);
  EXPECT_EQ(Target.Walk(), PathList{});
}

TEST_F(TreeOperationsTest, CopyingWithoutMemoryLeaksNothingAndClosesEverything) {
  AddStagedTree(Volume);
  for (unsigned long Nth = 1, Made = 1; Made >= Nth - 1; Nth++) {
    (void)Root();
    (void)TargetRoot();
    const unsigned long Before = Sim.Memory.AllocationCount();
    Sim.Memory.FailAllocation(Nth);
    (void)CopyTree(Root(), TargetRoot());
    Sim.Memory.FailAllocation(0);
    Made = Sim.Memory.AllocationCount() - Before;
    ExpectSameFiles(Target, Volume); // whatever was copied is whole
    EXPECT_EQ(Volume.OpenHandleCount(), 1u) << Nth;
    EXPECT_EQ(Target.OpenHandleCount(), 1u) << Nth;
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Nth;
    // The target is emptied for the next pass; files left from this one could hide what the next
    // one failed to copy.
    Target.Remove(u"efi");
    Target.Remove(u"agent");
    Target.Remove(u"manifest.txt");
  }
}

} // namespace
