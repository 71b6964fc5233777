#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "BootImageFixture.h"
#include "platform/uefi/BlockIo.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "support/AllocationFailures.h"
#include "support/BootFakes.h"

namespace {

using namespace bootimage;
using bootfakes::FakeFirmwareVolume;
using bootfakes::FakePciFunction;
using bootfakes::FakeUsbDevice;
using bootfakes::Key;
using bootpath::BytesOf;
using bootpath::PathBytes;

constexpr EFI_GUID UiApp = {0x462caa21, 0x7614, 0x4503, {0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31}};
const std::vector<UINT8> Agent = PeImage({.Size = 0x600});

PathBytes DefaultFile() { return PathBytes().File(u"\\EFI\\BOOT\\BOOTX64.EFI"); }

struct Resolved {
  std::vector<UINT8> Image;
  std::vector<UINT8> Path;
};

class ResolveLoadOptionImageTest : public BootImageTest {
protected:
  // Resolves a pool copy of Path as the boot sequence does; nothing when no image was found, in
  // which case the path must have been freed and cleared.
  std::optional<Resolved> Resolve(const PathBytes &Path) {
    EFI_DEVICE_PATH_PROTOCOL *Current = Path.PoolCopy();
    UINTN Size = 0;
    PoolPtr<UINT8> Image(static_cast<UINT8 *>(ResolveLoadOptionImage(&Current, &Size)));
    if (!Image) {
      EXPECT_EQ(Current, nullptr);
      return std::nullopt;
    }
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full(Current);
    return Resolved{std::vector<UINT8>(Image.get(), Image.get() + Size), BytesOf(Full.get())};
  }

  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{EFI_BLOCK_IO_PROTOCOL_REVISION, &Media, nullptr, nullptr, nullptr, nullptr};
};

TEST_F(ResolveLoadOptionImageTest, FullFilePathIsReadAsItStands) {
  AddVolume(SataVolume(0), u"OS");
  Volumes.back()->AddFile(u"\\EFI\\vendor\\loader.efi", Agent);

  auto Result = Resolve(SataVolume(0).File(u"\\EFI\\vendor\\loader.efi"));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Image, Agent);
  EXPECT_EQ(Result->Path, SataVolume(0).File(u"\\EFI\\vendor\\loader.efi").Bytes());
}

TEST_F(ResolveLoadOptionImageTest, DeviceOnlyPathBootsTheRemovableMediaDefault) {
  AddVolume(UsbVolume(1), u"STICK", Agent);

  auto Result = Resolve(PathBytes().Pci(0x14, 0).Usb(1));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Image, Agent);
  EXPECT_EQ(Result->Path, UsbVolume(1).Append(DefaultFile()).Bytes());
}

TEST_F(ResolveLoadOptionImageTest, DefaultIsNotTakenFromAVolumeTheRulesRefuse) {
  ProtectLabels();
  AddVolume(UsbVolume(1), u"KX_AED", Agent);
  AddVolume(SataVolume(0), u"IA32", PeImage({.Machine = MachineIa32, .Magic = MagicPe32}));

  EXPECT_EQ(Resolve(PathBytes().Pci(0x14, 0).Usb(1)), std::nullopt);
  EXPECT_EQ(Resolve(SataVolume(0)), std::nullopt);
}

TEST_F(ResolveLoadOptionImageTest, MissingFileOnAFullPathIsNotReplacedByTheDefault) {
  AddVolume(SataVolume(0), u"OS", Agent);
  // The search needs the option's whole path as a prefix of a volume's, which a file path is not.
  EXPECT_EQ(Resolve(SataVolume(0).File(u"\\EFI\\vendor\\gone.efi")), std::nullopt);
}

TEST_F(ResolveLoadOptionImageTest, HardDriveShortFormIsExpandedAndRead) {
  EFI_HANDLE Partition = Handles.Add(SataVolume(2), {{&EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo}});
  AddVolume(SataVolume(2), u"OS", Agent, Partition);
  Volumes.back()->AddFile(u"\\EFI\\vendor\\loader.efi", Agent);

  auto Result = Resolve(PathBytes().GptPartition(1, 2).File(u"\\EFI\\vendor\\loader.efi"));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Path, SataVolume(2).File(u"\\EFI\\vendor\\loader.efi").Bytes());

  // The partition alone: its removable-media default.
  Result = Resolve(PathBytes().GptPartition(1, 2));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Path, SataVolume(2).Append(DefaultFile()).Bytes());

  EXPECT_EQ(Resolve(PathBytes().GptPartition(1, 9)), std::nullopt);
}

TEST_F(ResolveLoadOptionImageTest, UsbClassShortFormTriesEachMatchingDevice) {
  FakeUsbDevice Empty(0x0951, 0x1666, 0, 0, 0);
  Empty.WithInterface(0, 0x08, 0x06, 0x50);
  FakeUsbDevice Stick(0x0781, 0x5581, 0, 0, 0);
  Stick.WithInterface(0, 0x08, 0x06, 0x50);
  Handles.Add(PathBytes().Pci(0x14, 0).Usb(1), {{&EFI_USB_IO_PROTOCOL_GUID, &Empty.Protocol}});
  Handles.Add(PathBytes().Pci(0x14, 0).Usb(2), {{&EFI_USB_IO_PROTOCOL_GUID, &Stick.Protocol}});
  AddVolume(UsbVolume(1), u"EMPTY", {});
  AddVolume(UsbVolume(2), u"STICK", Agent);

  auto Result = Resolve(PathBytes().UsbClass(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Image, Agent);
  EXPECT_EQ(Result->Path, UsbVolume(2).Append(DefaultFile()).Bytes());
}

TEST_F(ResolveLoadOptionImageTest, UsbShortFormConnectsTheHostControllersWhenNoDeviceIsThereYet) {
  FakePciFunction Xhci(0x0C, 0x03, 0x30);
  EFI_HANDLE Controller = Handles.Add(PathBytes().Pci(0x14, 0), {{&EFI_PCI_IO_PROTOCOL_GUID, &Xhci.Protocol}});
  FakeUsbDevice Stick(0x0781, 0x5581, 0, 0, 0);
  Stick.WithInterface(0, 0x08, 0x06, 0x50).WithSerial(u"200435");
  int HostConnects = 0;
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN) {
    // The bus driver enumerates the stick when its host controller is connected.
    if (Handle == Controller && HostConnects++ == 0) {
      Handles.Add(PathBytes().Pci(0x14, 0).Usb(3), {{&EFI_USB_IO_PROTOCOL_GUID, &Stick.Protocol}});
      AddVolume(UsbVolume(3), u"STICK", Agent);
    }
    return EFI_SUCCESS;
  });

  auto Result = Resolve(PathBytes().UsbWwid(0, 0x0781, 0x5581, u"200435"));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Path, UsbVolume(3).Append(DefaultFile()).Bytes());
}

TEST_F(ResolveLoadOptionImageTest, UsbShortFormInsideAPathIsNotRetriedAfterConnecting) {
  FakePciFunction Xhci(0x0C, 0x03, 0x30);
  Handles.Add(PathBytes().Pci(0x14, 0), {{&EFI_PCI_IO_PROTOCOL_GUID, &Xhci.Protocol}});
  std::vector<EFI_HANDLE> Connected;
  Sim.Boot().SetConnector([&](EFI_HANDLE Handle, BOOLEAN) {
    Connected.push_back(Handle);
    return EFI_SUCCESS;
  });
  EXPECT_EQ(Resolve(PathBytes().Pci(0x14, 0).UsbClass(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF)), std::nullopt);
  // Only the path's own connection ran; the host controllers were not connected with the short form.
  EXPECT_EQ(Connected.size(), 1u);
}

TEST_F(ResolveLoadOptionImageTest, StackedUsbShortFormsAreExpandedOnlyOnce) {
  FakeUsbDevice Stick(0x0781, 0x5581, 0x08, 0x06, 0x50);
  Handles.Add(PathBytes().Pci(0x14, 0).Usb(2), {{&EFI_USB_IO_PROTOCOL_GUID, &Stick.Protocol}});
  AddVolume(UsbVolume(2), u"STICK", Agent);
  PathBytes Stacked;
  for (int Index = 0; Index < 64; Index++) {
    Stacked.UsbClass(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF);
  }
  EXPECT_EQ(Resolve(Stacked), std::nullopt);
}

TEST_F(ResolveLoadOptionImageTest, FirmwareVolumeFileIsFoundInTheVolumeThatHoldsItNow) {
  FakeFirmwareVolume Fv;
  Fv.Files[Key(UiApp)] = {{0x01}, Agent};
  const PathBytes FvPath = PathBytes().MemoryMapped(0xFFC00000u, 0xFFDFFFFFu);
  Handles.Add(FvPath, {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Fv.Protocol}});

  auto Result = Resolve(PathBytes().MemoryMapped(0xFF800000u, 0xFF9FFFFFu).FvFile(UiApp));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->Image, Agent);
  EXPECT_EQ(Result->Path, PathBytes(FvPath).FvFile(UiApp).Bytes());

  constexpr EFI_GUID Missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(Resolve(PathBytes().MemoryMapped(0xFF800000u, 0xFF9FFFFFu).FvFile(Missing)), std::nullopt);
}

TEST_F(ResolveLoadOptionImageTest, MalformedPathIsFreedAndCleared) {
  EXPECT_EQ(Resolve(PathBytes().Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}).Append(PathBytes())), std::nullopt);
  std::vector<UINT8> ZeroLength{HARDWARE_DEVICE_PATH,           HW_PCI_DP, 0, 0, END_DEVICE_PATH_TYPE,
                                END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
  EFI_DEVICE_PATH_PROTOCOL *Path =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(ZeroLength.size(), ZeroLength.data()));
  UINTN Size = 1;
  EXPECT_EQ(ResolveLoadOptionImage(&Path, &Size), nullptr);
  EXPECT_EQ(Path, nullptr);
}

TEST_F(ResolveLoadOptionImageTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  EFI_HANDLE Partition = Handles.Add(SataVolume(2), {{&EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo}});
  AddVolume(SataVolume(2), u"OS", Agent, Partition);
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    auto Result = Resolve(PathBytes().GptPartition(1, 2));
    if (Result) {
      EXPECT_EQ(Result->Path, SataVolume(2).Append(DefaultFile()).Bytes()) << Nth;
    }
    return Result.has_value();
  });
}

} // namespace
