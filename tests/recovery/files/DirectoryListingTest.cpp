// Volume roots, file information and folder listings through the fixed 602-byte entry buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileHelpersFixture.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

using sim::FileOperation;

// ListNames drives the listing as callers must: opening it already delivers the first entry, and
// each later read replaces that entry in the same buffer until End is set.
class DirectoryListingTest : public FileHelpersTest {
protected:
  // Every name a listing gives, or the status that ended it.
  EFI_STATUS ListNames(EFI_FILE_PROTOCOL *Directory, std::vector<std::u16string> &Names) {
    PoolPtr<EFI_FILE_INFO> Entry;
    EFI_STATUS Status = OpenDirectoryListing(Directory, Entry);
    BOOLEAN End = FALSE;
    while (!EFI_ERROR(Status) && !End) {
      // The name is copied before the next read, which overwrites the buffer or, at the end, frees
      // it. Names are appended, so those found before a failure stay in the list.
      Names.emplace_back(Entry->FileName);
      Status = ReadNextDirectoryEntry(Directory, Entry, &End);
    }
    if (End) {
      EXPECT_FALSE(Entry) << "the buffer is freed at the end";
    }
    return Status;
  }
};

TEST_F(DirectoryListingTest, VolumeRootOpensOnlyWhereAFileSystemIs) {
  EXPECT_TRUE(OpenVolumeRoot(VolumeHandle));
  // The root returned above was a temporary, destroyed at the end of its statement, so no handle
  // may remain open.
  EXPECT_EQ(Volume.OpenHandleCount(), 0u) << "the temporary root closed itself";
  EXPECT_FALSE(OpenVolumeRoot(Sim.Boot().Images.FirmwareImage()));
  Volume.FailNext(FileOperation::OpenVolume, u"", EFI_MEDIA_CHANGED);
  EXPECT_FALSE(OpenVolumeRoot(VolumeHandle));
}

TEST_F(DirectoryListingTest, FileInformationAnswersWhatKindAndHowBig) {
  Volume.AddFile(u"a.bin", std::vector<UINT8>(1234, 7));
  Volume.AddDirectory(u"dir");
  UINT64 Size = 0;
  EFI_FILE_PROTOCOL *File = Folder(u"a.bin");
  EXPECT_EQ(GetFileSize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 1234u);
  // IsDirectory answers with a status: success for a folder, not found for a file, and invalid
  // parameter when the information cannot be read.
  EXPECT_EQ(IsDirectory(File), EFI_NOT_FOUND);
  EXPECT_EQ(IsDirectory(Folder(u"dir")), EFI_SUCCESS);
  PoolPtr<EFI_FILE_INFO> Info = GetFileInfo(File);
  ASSERT_TRUE(Info);
  EXPECT_EQ(std::u16string(Info->FileName), u"a.bin");

  Volume.FailNext(FileOperation::GetInfo, u"a.bin", EFI_DEVICE_ERROR);
  // The file system's own status does not get through these helpers. A device error comes back as
  // invalid parameter here, and the missing medium below comes back as a device error from
  // GetFileSize.
  EXPECT_EQ(IsDirectory(File), EFI_INVALID_PARAMETER);
  Volume.FailNext(FileOperation::GetInfo, u"a.bin", EFI_NO_MEDIA);
  EXPECT_EQ(GetFileSize(File, &Size), EFI_DEVICE_ERROR);
  Sim.Memory.FailAllocation(1);
  EXPECT_FALSE(GetFileInfo(File));
}

TEST_F(DirectoryListingTest, ListsEveryEntryThenEnds) {
  Volume.AddFile(u"one.txt", {1});
  Volume.AddFile(u"sub/two.txt", {2});
  Volume.AddDirectory(u"sub/deeper");
  std::vector<std::u16string> Names;
  ASSERT_EQ(ListNames(Root(), Names), EFI_SUCCESS);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"one.txt", u"sub"}));
  Names.clear();
  ASSERT_EQ(ListNames(Folder(u"sub"), Names), EFI_SUCCESS);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u".", u"..", u"two.txt", u"deeper"}));
  Names.clear();
  // Root() returns the same open handle as before, already read to its end, so this works only
  // because opening a listing moves the position back to the start.
  ASSERT_EQ(ListNames(Root(), Names), EFI_SUCCESS);
  EXPECT_EQ(Names.size(), 2u) << "a new listing starts again from the first entry";
}

TEST_F(DirectoryListingTest, EmptyFoldersAndFilesGiveNotFound) {
  Volume.AddFile(u"file.txt", {1});
  std::vector<std::u16string> Names;
  // The target volume is empty and a root has no dot entries, so the very first read finds
  // nothing.
  EXPECT_EQ(ListNames(TargetRoot(), Names), EFI_NOT_FOUND);
  EXPECT_EQ(ListNames(Folder(u"file.txt"), Names), EFI_NOT_FOUND);
  EXPECT_TRUE(Names.empty());
}

// The buffer holds names of up to 260 characters; the file system refuses to squeeze in a longer
// one, and that refusal ends the listing.
TEST_F(DirectoryListingTest, ANameLongerThanTheBufferEndsTheListingWithTheFileSystemsStatus) {
  // The information record has 80 bytes before the name. 260 characters and the terminator add
  // 522, which gives exactly 602; one character more needs 604.
  const std::u16string Fits(DirectoryEntryNameMax, u'f');
  const std::u16string TooLong(DirectoryEntryNameMax + 1, u'x');
  Volume.AddFile(u"first.txt", {1});
  Volume.AddFile(Fits, {2});
  Volume.AddFile(TooLong, {3});
  Volume.AddFile(u"after.txt", {4});
  std::vector<std::u16string> Names;
  EXPECT_EQ(ListNames(Root(), Names), EFI_BUFFER_TOO_SMALL);
  // The long name is not skipped: after.txt, which follows it, is never reached.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"first.txt", Fits}));

  // With both earlier files gone the long name comes first, so now the opening call meets it
  // instead of a later read.
  Volume.Remove(u"first.txt");
  Volume.Remove(Fits);
  Names.clear();
  EXPECT_EQ(ListNames(Root(), Names), EFI_BUFFER_TOO_SMALL) << "also as the first entry";
}

TEST_F(DirectoryListingTest, ListingFailuresComeBackAsTheyAre) {
  Volume.AddFile(u"a.txt", {1});
  std::vector<std::u16string> Names;
  Volume.FailNext(FileOperation::SetPosition, u"", EFI_DEVICE_ERROR);
  EXPECT_EQ(ListNames(Root(), Names), EFI_DEVICE_ERROR);
  Volume.FailNext(FileOperation::Read, u"", EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(ListNames(Root(), Names), EFI_VOLUME_CORRUPTED);
  (void)Root();
  // The second allocation is the entry buffer, so the folder check passes and the listing itself
  // runs out of memory.
  Sim.Memory.FailAllocation(2); // the first is the information record IsDirectory reads
  EXPECT_EQ(ListNames(Root(), Names), EFI_OUT_OF_RESOURCES);
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(ListNames(Root(), Names), EFI_INVALID_PARAMETER) << "the kind of file could not be read";
  EXPECT_TRUE(Names.empty());

  BOOLEAN End = FALSE;
  PoolPtr<EFI_FILE_INFO> None;
  // An empty pointer is what a finished listing leaves behind, so reading on is refused instead of
  // writing through null.
  EXPECT_EQ(ReadNextDirectoryEntry(Root(), None, &End), EFI_INVALID_PARAMETER) << "a listing that has ended";
}

} // namespace
