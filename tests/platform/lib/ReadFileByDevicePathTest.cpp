/*
 * Runs ReadFileByDevicePath and AdjustFirmwareVolumeFilePath against fake devices published
 * through the simulator's boot services. A test installs a file system, firmware volume or load
 * file protocol under a device path, builds the requested path as raw bytes, and passes those
 * bytes as a protocol pointer. The helpers Read and Adjust take ownership of the returned pool
 * buffer and copy it into a vector, so results compare by value. The first fixture also checks at
 * teardown that no file handle stayed open, which makes each of its tests a check for leaked
 * handles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pi/FirmwareVolume.h"
#include "platform/uefi/LoadFile.h"
#include "platform/uefi/LoadedImage.h"
#include "platform/host/MemoryVolume.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "support/AllocationFailures.h"
#include "support/BootFakes.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace {

using bootfakes::FakeFirmwareVolume;
using bootfakes::FakeLoadFile;
using bootfakes::Key;
using bootpath::BytesOf;
using bootpath::PathBytes;

constexpr EFI_GUID ShellFile = {0x7c04a583, 0x9e3e, 0x4f1c, {0xad, 0x65, 0xe0, 0x52, 0x68, 0xd0, 0xb4, 0xd1}};
constexpr EFI_GUID RawFile = {0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};

// The device part alone. It is returned by value, so each test appends its own file nodes to a
// fresh path.
PathBytes VolumePath() { return PathBytes().Pci(0x1F, 2).Sata(0).GptPartition(1, 0x42); }
// Gives each instance its own 1 MiB range: instance 1 spans 0xFF100000 to 0xFF1FFFFF. Instance 15
// is the last that fits in 32 bits; 16 would wrap around.
PathBytes FvPath(UINT8 Instance) {
  return PathBytes().MemoryMapped(0xFF000000u + Instance * 0x100000u, 0xFF0FFFFFu + Instance * 0x100000u);
}
const std::vector<UINT8> Image{'M', 'Z', 1, 2, 3, 4, 5};

class ReadFileByDevicePathTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    Volume.AddFile(u"\\EFI\\BOOT\\BOOTX64.EFI", Image);
    // Kept in a named local so that the bytes are still alive while Install reads them through the
    // pointer.
    const std::vector<UINT8> Path = VolumePath().Bytes();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Volume.Install(gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // Checked before the base class takes the simulator down.
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);
    SimulatorTest::TearDown();
  }

  // A null result becomes nullopt, which keeps a failed read apart from any file content. The pool
  // buffer is freed on return, after its Size bytes have been copied.
  std::optional<std::vector<UINT8>> Read(const std::vector<UINT8> &Path, BOOLEAN BootPolicy = TRUE) {
    UINTN Size = 0;
    PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(
        ReadFileByDevicePath(BootPolicy, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &Size)));
    if (!Bytes) {
      return std::nullopt;
    }
    return std::vector<UINT8>(Bytes.get(), Bytes.get() + Size);
  }

  sim::MemoryVolume Volume;
  // Sim belongs to the base class, so it exists before this initialiser runs and outlives the set.
  bootpath::HandleSet Handles{Sim.BootServices()};
};

TEST_F(ReadFileByDevicePathTest, FileOnAVolumeIsReadWhole) {
  EXPECT_EQ(Read(VolumePath().File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes()), Image);
  // One node per component, each opened relative to the one before.
  EXPECT_EQ(Read(VolumePath().File(u"\\EFI").File(u"BOOT").File(u"BOOTX64.EFI").Bytes()), Image);
  // A name long enough that the file's information needs a larger buffer than the first one.
  const std::u16string LongName = u"\\" + std::u16string(200, u'n') + u".efi";
  // The name has 1 + 200 + 4 = 205 characters, which is 410 bytes in UTF-16 before any terminator.
  Volume.AddFile(LongName, Image);
  EXPECT_EQ(Read(VolumePath().File(LongName).Bytes()), Image);
}

// A failed open says nothing about the handle slot; closing what it holds would close a handle
// that was never opened. The volume writes a stale handle there to catch that.
TEST_F(ReadFileByDevicePathTest, FailedOpensAreNotClosed) {
  Volume.SetFailedOpensLeaveAStaleHandle(true);
  EXPECT_EQ(Read(VolumePath().File(u"\\EFI\\BOOT\\BOOTIA32.EFI").Bytes()), std::nullopt);
  // The first component opens and the second fails, so one handle has to be closed and the stale
  // one left alone.
  EXPECT_EQ(Read(VolumePath().File(u"\\EFI").File(u"MISSING").File(u"BOOTX64.EFI").Bytes()), std::nullopt);
  // Here the volume's root itself fails to open. The failure applies once, so the last read below
  // succeeds and shows that nothing stayed broken.
  Volume.FailNext(sim::FileOperation::OpenVolume, u"", EFI_DEVICE_ERROR);
  EXPECT_EQ(Read(VolumePath().File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes()), std::nullopt);
  EXPECT_EQ(Read(VolumePath().File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes()), Image);
}

TEST_F(ReadFileByDevicePathTest, FileNodeWithoutTerminatorAtAnOddAddressIsRead) {
  std::vector<UINT8> Name;
  for (char16_t Character : std::u16string(u"\\EFI\\BOOT\\BOOTX64.EFI")) {
    // Low byte first, as device paths store UTF-16: the letter E becomes 0x45, 0x00. No
    // terminating zero is appended, so the name's end can come only from the node's length.
    Name.push_back(static_cast<UINT8>(Character));
    Name.push_back(static_cast<UINT8>(Character >> 8));
  }
  std::vector<UINT8> Path = VolumePath().Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Name).Bytes();
  Path.insert(Path.begin(), 0xEE); // the path itself starts one byte in
  UINTN Size = 0;
  // Called directly because Read() passes the start of its vector and could not give an address
  // one byte in.
  PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(
      ReadFileByDevicePath(TRUE, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data() + 1), &Size)));
  ASSERT_TRUE(Bytes);
  EXPECT_EQ(std::vector<UINT8>(Bytes.get(), Bytes.get() + Size), Image);
}

TEST_F(ReadFileByDevicePathTest, WhatIsNotAFileOnTheVolumeGivesNothing) {
  // The file exists, so the null result for it comes from its size and not from a failed lookup.
  Volume.AddFile(u"\\EMPTY.BIN", {});
  struct Case {
    const char *What;
    PathBytes Path;
  } Cases[] = {
      {"directory", VolumePath().File(u"\\EFI\\BOOT")},
      {"missing file", VolumePath().File(u"\\EFI\\BOOT\\BOOTIA32.EFI")},
      {"the volume alone", VolumePath()},
      {"a non-file node after the volume", VolumePath().Usb(1)},
      {"an empty file", VolumePath().File(u"\\EMPTY.BIN")},
      {"a path on no volume", PathBytes().Pci(0x1F, 2).Sata(1).File(u"\\EFI\\BOOT\\BOOTX64.EFI")},
  };
  // The last row names a file that does exist, but behind Sata(1) instead of Sata(0), so no
  // installed device matches the path.
  for (const Case &Each : Cases) {
    EXPECT_EQ(Read(Each.Path.Bytes()), std::nullopt) << Each.What;
  }
}

TEST_F(ReadFileByDevicePathTest, FirmwareVolumeGivesThePe32SectionElseTheWholeFile) {
  FakeFirmwareVolume Fv;
  // The first part is the whole file, the second its PE32 section if there is one. The two differ,
  // so the result shows which was read.
  Fv.Files[Key(ShellFile)] = {{0xF0, 0xF1, 0xF2}, std::vector<UINT8>{'M', 'Z', 9}};
  Fv.Files[Key(RawFile)] = {{0xAB, 0xCD}, std::nullopt};
  Handles.Add(FvPath(0), {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Fv.Protocol}});

  EXPECT_EQ(Read(FvPath(0).FvFile(ShellFile).Bytes()), (std::vector<UINT8>{'M', 'Z', 9}));
  EXPECT_EQ(Read(FvPath(0).FvFile(RawFile).Bytes()), (std::vector<UINT8>{0xAB, 0xCD}));
  // The same file was readable above; the extra node behind it is what makes the path invalid.
  EXPECT_EQ(Read(FvPath(0).FvFile(ShellFile).File(u"x").Bytes()), std::nullopt);
}

TEST_F(ReadFileByDevicePathTest, LoadFileDeviceIsAskedForTheRestOfThePath) {
  FakeLoadFile Nic;
  Nic.Image = {'M', 'Z', 0x77};
  const PathBytes Device =
      PathBytes().Pci(0x1C, 0).Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, std::vector<UINT8>(33, 0));
  Handles.Add(Device, {{&EFI_LOAD_FILE_PROTOCOL_GUID, &Nic.Protocol}});

  const PathBytes Uri = PathBytes().Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, {'h', 't', 't', 'p', ':', '/', '/', 'x'});
  // Device is copied before the URI is appended, so the original still describes the installed
  // handle alone.
  EXPECT_EQ(Read(PathBytes(Device).Append(Uri).Bytes(), TRUE), Nic.Image);
  // The device is handed only what follows its own path, without the PCI and MAC nodes that
  // located it.
  EXPECT_EQ(Nic.AskedFor, Uri.Bytes());
  EXPECT_EQ(Nic.AskedBootPolicy, TRUE);
}

TEST_F(ReadFileByDevicePathTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    auto Result = Read(VolumePath().File(u"\\EFI").File(u"BOOT").File(u"BOOTX64.EFI").Bytes());
    // Either nothing or the complete image; a shortened or partly filled buffer is not an
    // acceptable outcome of a failed allocation.
    EXPECT_TRUE(!Result || *Result == Image) << Nth;
    // Checked in every round and not just at teardown, so a leaked handle is tied to the
    // allocation that failed.
    EXPECT_EQ(Volume.OpenHandleCount(), 0u) << Nth;
    return Result.has_value();
  });
}

class AdjustFirmwareVolumeFilePathTest : public SimulatorTest {
protected:
  // The image's own volume is the device its Loaded Image names.
  void MakeOwnVolume(EFI_HANDLE Volume) {
    VOID *Interface = nullptr;
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
    static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle = Volume;
  }
  // Returns the adjusted path as bytes, or an empty vector when there is none. Bytes stays alive
  // for the whole call, because the function reads the path through a pointer into it.
  std::vector<UINT8> Adjust(const PathBytes &Path) {
    const std::vector<UINT8> Bytes = Path.Bytes();
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Adjusted(
        AdjustFirmwareVolumeFilePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data())));
    return BytesOf(Adjusted.get());
  }

  bootpath::HandleSet Handles{Sim.BootServices()};
  FakeFirmwareVolume First, Second, Own;
};

TEST_F(AdjustFirmwareVolumeFilePathTest, OwnVolumeIsPreferredThenTheOthersInOrder) {
  // RawFile is in First alone, while ShellFile is in both Second and Own, so each lookup has one
  // right answer under the preference order.
  First.Files[Key(RawFile)] = {{1}, std::nullopt};
  Second.Files[Key(ShellFile)] = {{2}, std::nullopt};
  Own.Files[Key(ShellFile)] = {{3}, std::nullopt};
  Handles.Add(FvPath(1), {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &First.Protocol}});
  Handles.Add(FvPath(2), {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Second.Protocol}});
  // The image's own volume is installed last, so finding it first cannot be an effect of
  // installation order.
  MakeOwnVolume(Handles.Add(FvPath(3), {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Own.Protocol}}));

  // The stored address is stale: no volume sits at FvPath(7) any more.
  EXPECT_EQ(Adjust(FvPath(7).FvFile(ShellFile)), FvPath(3).FvFile(ShellFile).Bytes());
  // Own does not hold RawFile, so the search moves on to the other volumes.
  EXPECT_EQ(Adjust(FvPath(7).FvFile(RawFile)), FvPath(1).FvFile(RawFile).Bytes());
  Own.Files.clear();
  // With Own emptied, First is passed over because it lacks the file, and Second answers.
  EXPECT_EQ(Adjust(FvPath(7).FvFile(ShellFile)), FvPath(2).FvFile(ShellFile).Bytes());
}

TEST_F(AdjustFirmwareVolumeFilePathTest, FileNoVolumeHoldsOrAPathOfAnotherShapeGivesNothing) {
  // RawFile is held by a volume, so the refusals of paths naming it below come from their shape
  // and not from a missing file.
  First.Files[Key(RawFile)] = {{1}, std::nullopt};
  Handles.Add(FvPath(1), {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &First.Protocol}});

  EXPECT_TRUE(Adjust(FvPath(7).FvFile(ShellFile)).empty());
  EXPECT_TRUE(Adjust(FvPath(7).FvFile(RawFile).File(u"x")).empty());
  // The path starts with a PCI node where a memory-mapped one is needed.
  EXPECT_TRUE(Adjust(PathBytes().Pci(1, 0).FvFile(RawFile)).empty());
  // The file node carries 3 bytes, too few for a 16-byte GUID, so it must be refused before the
  // name is read.
  EXPECT_TRUE(Adjust(FvPath(7).Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {1, 2, 3})).empty());
}

} // namespace
