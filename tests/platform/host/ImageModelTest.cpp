// Images loaded and started the way the firmware does it: fresh module state per load, the Loaded
// Image protocol, Exit unwinding to StartImage, and images unloaded when they should be.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/uefi/LoadedImage.h"
#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

// Module state of a small test image: how often its entry point ran since it was loaded.
IMAGE_STATE(CounterImage) constinit int mEntries = 0;
// The handle of the latest load, which lets a test tell two loads of the same image apart.
IMAGE_STATE(CounterImage) constinit EFI_HANDLE mSelf = nullptr;
// The same name is listed for Counter.efi in the fixture's SetUp, which ties these variables to
// that image.
IMAGE_STATE_REGISTER(CounterImage);

// Ordinary globals, not image state, so a load leaves them alone and they can carry values between
// a test and the entry point. -1 means the entry point has not run.
int gLastSeenEntries = -1;
EFI_STATUS gEntryResult = EFI_SUCCESS;

// Records the count as it was before this run. With fresh state that is 0 on each load; a 1 would
// mean that state survived from an earlier load.
EFI_STATUS EFIAPI CounterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  gLastSeenEntries = mEntries++;
  mSelf = ImageHandle;
  return gEntryResult;
}

// Leaves through Exit with data attached. The data lives in pool because the caller of StartImage
// receives the buffer and frees it with FreePool.
EFI_STATUS EFIAPI ExitingEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  CHAR16 *Data = nullptr;
  (void)gBS->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<VOID **>(&Data));
  // Three letters and the terminator, 4 units of 2 bytes.
  std::memcpy(Data, u"bye", 8);
  (void)gBS->Exit(ImageHandle, EFI_ABORTED, 8, Data);
  // Exit unwinds to StartImage, so reaching this line is itself the failure.
  ADD_FAILURE() << "Exit returned";
  return EFI_SUCCESS;
}

// Resets from inside an entry point; the test runs it under RunUntilReset, which catches the end
// of the boot.
EFI_STATUS EFIAPI ResettingEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}

// Registers two drivers and an application with the simulator. The subsystem given for each
// matters: a driver that succeeds stays loaded, an application does not.
class ImageTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // A plain global outlives a test, so a failure status set by one would otherwise reach the
    // next.
    gEntryResult = EFI_SUCCESS;
    // Registered with its full path but loaded by the bare file name in the tests.
    Sim.RegisterImage({u"\\EFI\\Drivers\\Counter.efi",
                       CounterEntry,
                       {"CounterImage"},
                       sim::EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER,
                       {},
                       {}});
    Sim.RegisterImage({u"Exiting.efi", ExitingEntry, {}, sim::EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION, {}, {}});
    Sim.RegisterImage({u"Resetting.efi", ResettingEntry, {}, sim::EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, {}, {}});
  }
  // An image counts as loaded while its handle carries the Loaded Image protocol. The handle is
  // only looked up, so a stale one may be asked about.
  bool IsLoadedImage(EFI_HANDLE Handle) {
    return Sim.Boot().Protocols.Interface(Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID);
  }
};

TEST_F(ImageTest, EveryLoadStartsWithFreshModuleState) {
  // The load must put this back to 0; otherwise the entry point would record 41.
  mEntries = 41; // left over from whatever ran before
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(Sim.Boot().Images.LoadAndStart(u"counter.EFI", &First), EFI_SUCCESS) << "names match in any case";
  EXPECT_EQ(gLastSeenEntries, 0);
  ASSERT_EQ(Sim.Boot().Images.LoadAndStart(u"Counter.efi", &Second), EFI_SUCCESS);
  EXPECT_EQ(gLastSeenEntries, 0);
  EXPECT_NE(First, Second);
  // The variables belong to the latest load, so they name the second handle although the first
  // image is still resident.
  EXPECT_EQ(mSelf, Second);
  EXPECT_TRUE(IsLoadedImage(First)) << "a driver that succeeded stays resident";
}

// Uses no fixture because it needs two simulators in turn. The inner scope ends the first before
// the second is built, and no image is loaded, so it is the new simulator's arrival that must
// bring 5 back to 0.
TEST(ImageState, ANewSimulatorGivesImageStateItsFirstContents) {
  {
    sim::Simulator First;
    mEntries = 5; // what a driver run in an earlier test left behind
  }
  sim::Simulator Second;
  EXPECT_EQ(mEntries, 0);
}

TEST_F(ImageTest, TheLoadedImageProtocolDescribesTheLoad) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Boot().Images.LoadAndStart(u"Counter.efi", &Image), EFI_SUCCESS);
  auto *Loaded =
      static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Sim.Boot().Protocols.Interface(Image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  ASSERT_NE(Loaded, nullptr);
  // LoadAndStart loads on behalf of the firmware, so that is the parent.
  EXPECT_EQ(Loaded->ParentHandle, Sim.Boot().Images.FirmwareImage());
  EXPECT_EQ(Loaded->SystemTable, Sim.SystemTable());
  EXPECT_EQ(Loaded->ImageCodeType, EfiBootServicesCode);
  ASSERT_NE(Loaded->FilePath, nullptr);
  EXPECT_EQ(Loaded->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Loaded->FilePath->SubType, MEDIA_FILEPATH_DP);
  EXPECT_NE(Sim.Boot().Protocols.Interface(Image, EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID), nullptr);
  EXPECT_GE(Sim.Log.Find("StartImage", "Counter.efi"), 0);
}

TEST_F(ImageTest, AFailingDriverAndAnyApplicationAreUnloaded) {
  gEntryResult = EFI_UNSUPPORTED;
  EFI_HANDLE Image = nullptr;
  // The driver's own status comes through, and the handle is still filled in, which lets the next
  // line check that nothing is left on it.
  EXPECT_EQ(Sim.Boot().Images.LoadAndStart(u"Counter.efi", &Image), EFI_UNSUPPORTED);
  EXPECT_FALSE(IsLoadedImage(Image));

  EFI_HANDLE App = nullptr;
  EXPECT_EQ(Sim.Boot().Images.LoadAndStart(u"Exiting.efi", &App), EFI_ABORTED);
  EXPECT_FALSE(IsLoadedImage(App));
}

TEST_F(ImageTest, ExitUnwindsToStartImageWithItsStatusAndData) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Boot().Images.LoadAndStart(u"Counter.efi", &Image), EFI_SUCCESS); // some parent image
  EFI_HANDLE App = nullptr;
  // Loaded from a buffer this time, by its bytes.
  Sim.RegisterImage({u"Bytes.efi", ExitingEntry, {}, sim::EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION, {'M', 'Z', 1, 2}, {}});
  UINT8 File[] = {'M', 'Z', 1, 2};
  ASSERT_EQ(gBS->LoadImage(FALSE, Image, nullptr, File, sizeof(File), &App), EFI_SUCCESS);
  UINTN DataSize = 0;
  CHAR16 *Data = nullptr;
  EXPECT_EQ(gBS->StartImage(App, &DataSize, &Data), EFI_ABORTED);
  ASSERT_EQ(DataSize, 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Data)), u"bye");
  // The exit data now belongs to the caller.
  ASSERT_EQ(gBS->FreePool(Data), EFI_SUCCESS);
  EXPECT_EQ(gBS->StartImage(App, nullptr, nullptr), EFI_INVALID_PARAMETER) << "it is gone";
  // This driver is resident, but its entry point has already returned, so there is no run to
  // unwind.
  EXPECT_EQ(gBS->Exit(Image, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER) << "only the running image exits";
}

TEST_F(ImageTest, LoadFailures) {
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Firmware = Sim.Boot().Images.FirmwareImage();
  UINT8 Unknown[] = {'M', 'Z', 0, 0};
  EXPECT_EQ(gBS->LoadImage(FALSE, Firmware, nullptr, Unknown, sizeof(Unknown), &Image), EFI_LOAD_ERROR);
  EXPECT_EQ(Sim.Boot().Images.LoadAndStart(u"Missing.efi"), EFI_NOT_FOUND);
  // The bytes are unknown here too, so this status shows that the parent is checked before the
  // image is looked for.
  EXPECT_EQ(gBS->LoadImage(FALSE, nullptr, nullptr, Unknown, sizeof(Unknown), &Image), EFI_INVALID_PARAMETER)
      << "the parent must be an image";
  Sim.Boot().Images.FailNextLoad(EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Sim.Boot().Images.LoadAndStart(u"Counter.efi"), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Sim.Boot().Images.LoadAndStart(u"Counter.efi"), EFI_SUCCESS) << "the scripted failure is used up";
}

TEST_F(ImageTest, AResetInsideAnImageEndsTheBootAndIsRecorded) {
  // The result is empty if the function ends without a reset.
  auto Reset = Sim.RunUntilReset([&] { (void)Sim.Boot().Images.LoadAndStart(u"Resetting.efi"); });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetWarm);
  // Log positions grow with time: the reset must come after the start of the image that caused it.
  EXPECT_GE(Sim.Log.Find("Reset", ""), Sim.Log.Find("StartImage", "Resetting.efi"));
}

} // namespace
