// Two memory volumes installed on handles, with their roots opened through OpenVolumeRoot. At the
// end every handle the code opened must have been closed again, on both volumes.
#pragma once

#include <string>
#include <vector>

#include "platform/host/MemoryVolume.h"
#include "recovery/files/RecoveryFiles.h"
#include "support/SimulatorTest.h"

class FileHelpersTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // A failed open leaves the handle slot undefined; the volumes put a stale handle there, so
    // closing it is reported as misuse.
    Volume.SetFailedOpensLeaveAStaleHandle(true);
    Target.SetFailedOpensLeaveAStaleHandle(true);
    ASSERT_EQ(Volume.Install(gBS, &VolumeHandle, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Target.Install(gBS, &TargetHandle, nullptr), EFI_SUCCESS);
  }
  void TearDown() override {
    Folders.clear();
    RootFile.reset();
    TargetFile.reset();
    EXPECT_EQ(Volume.OpenHandleCount(), 0u) << "still open: " << Describe(Volume.OpenHandlePaths());
    EXPECT_EQ(Target.OpenHandleCount(), 0u) << "still open: " << Describe(Target.OpenHandlePaths());
    SimulatorTest::TearDown();
  }

  EFI_FILE_PROTOCOL *Root() {
    if (!RootFile) {
      RootFile = OpenVolumeRoot(VolumeHandle);
    }
    return RootFile.get();
  }
  EFI_FILE_PROTOCOL *TargetRoot() {
    if (!TargetFile) {
      TargetFile = OpenVolumeRoot(TargetHandle);
    }
    return TargetFile.get();
  }
  // A folder of the first volume, opened read-write; the fixture closes it.
  EFI_FILE_PROTOCOL *Folder(const char16_t *Path) {
    FileHandle Opened;
    EXPECT_EQ(Root()->Open(Root(), Opened.out(), Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
    Folders.push_back(Move(Opened));
    return Folders.back().get();
  }

  static std::string Describe(const std::vector<std::u16string> &List) {
    std::string Text;
    for (const std::u16string &Path : List) {
      Text += std::string(Path.begin(), Path.end()) + " ";
    }
    return Text;
  }

  sim::MemoryVolume Volume;
  sim::MemoryVolume Target;
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_HANDLE TargetHandle = nullptr;
  FileHandle RootFile;
  FileHandle TargetFile;
  std::vector<FileHandle> Folders;
};
