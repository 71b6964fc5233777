// DisplayCheckDxe's whole boot, run again and again with one more of its platform calls failing
// each time (allocations, variable reads and writes, protocol lookups, reads of its own firmware
// volume): its entry and every handler it arms (the setup question watch, the boot-flow wrap
// with the inventory, the ACPI area, the GOP policy and its VBT, the GOP version copy, the VBIOS
// string, the video checks, the boot-phase hook, the End-of-DXE and ReadyToBoot follow-ups, the
// message-text service). Whatever fails, the boot goes on without a crash, a hang, a leak or a
// misuse of the firmware.
#include <gtest/gtest.h>

#include "GraphicsDriverTest.h"
#include "display_check/DisplayCheckInternal.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/KxVariables.h"
#include "support/FaultSweep.h"

namespace {

const char *const INTEL_GOP_FILE = "5138A715-F5F9-4381-A35F-9BE54BC70028";
const char *const VBT_FILE = "36CB920A-214D-48B4-8B07-D48EE7649C8C"; // board class 0, platform id 0

EFI_STATUS EFIAPI IntelGopEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

struct BootCase {
  const char *Name;
  UINT8 BootMode; // 1: a UEFI boot (GOP policy, VBT, GOP driver); 0: a legacy boot (boot-phase hook)
  UINT16 PrimaryVendor;
};
void PrintTo(const BootCase &Case, std::ostream *Out) { *Out << Case.Name; }

// One boot of the platform: the fixture builds it, Run drives the driver through it with one call
// failing, and the fixture's end checks for leaks and misuse.
class DisplayBoot : public sweep::SweptBoot<GraphicsDriverTest, DisplayBoot> {
public:
  DisplayBoot(const BootCase &Boot, const sweep::FaultCase &Fault) : SweptBoot(Fault), Boot_(Boot) {}

private:
  friend class sweep::SweptBoot<GraphicsDriverTest, DisplayBoot>;
  sim::FirmwareVolume *SweptVolume() { return &Volume; }
  void BuildPlatform() {
    PutBootMode(Boot_.BootMode);
    AddHostBridge(INTEL);
    sim::PciFunction &Primary = AddDisplay(0, 2, 0, Boot_.PrimaryVendor, 0x9A49, {{2, 0}}, Rom());
    (void)AddDisplay(1, 0, 0, AMD, 0x7340, {{1, 0}, {0, 0}}, Rom());
    ASSERT_EQ(Pci.Install(gBS), EFI_SUCCESS);
    IntelPolicy.AddBlock(GRAPHICS_CONFIG_BLOCK_GUID, 0x70);
    ASSERT_EQ(IntelPolicy.Install(gBS), EFI_SUCCESS);
    PutVbt(GuidOf(VBT_FILE), Vbt());
    sim::ImageDefinition Gop;
    Gop.Name = u"IntelGop.efi";
    Gop.Entry = IntelGopEntry;
    Gop.Bytes = {'i', 'n', 't', 'e', 'l'};
    Volume.AddDriverFile(GuidOf(INTEL_GOP_FILE), Gop.Bytes);
    Sim.RegisterImage(std::move(Gop));
    InstallCheckPolicy();
    ASSERT_EQ(InfoStrings.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Questions.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Browser.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Routing.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Popups.Install(gBS), EFI_SUCCESS);
    std::vector<UINT8> Storage(13, 0x11);
    Storage[0] = 0; // the smallest size: the warning is shown
    Browser.SetStorage(KX_VARIABLE_GUID, u"UmaVideoMemory", Storage);
    ASSERT_EQ(Phases.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(LegacyBios.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sink.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Names.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Names.Manage(Primary.Handle, EFI_PCI_IO_PROTOCOL_GUID), EFI_SUCCESS);
    GopVersion.SetVersion(u"17.0.1071");
  }

  // Every moment at which the platform calls into the driver, in boot order.
  void DriveTheBoot() {
    (void)StartDriverFromVolume();
    InstallTrigger(SETUP_CALLBACK_READY_GUID);
    (void)Questions.Change(0x930A);
    ASSERT_EQ(Regions.Install(gBS), EFI_SUCCESS);
    if (GfxNvsArea *Nvs = LocateService<GfxNvsArea>(); Nvs != nullptr) {
      Nvs->Bytes[GFX_NVS_LEGACY_HOOK_ENABLE] = 1; // as the ACPI code or setup would
    }
    InstallBootFlow();
    (void)CallDisplayStep(); // the inventory, then the platform's own step
    ASSERT_EQ(GopVersion.Install(gBS), EFI_SUCCESS);
    if (GOP_PLATFORM_POLICY_PROTOCOL *Policy = GopPolicy(); Policy != nullptr) {
      EFI_PHYSICAL_ADDRESS Address = 0;
      UINT32 Size = 0;
      (void)Policy->GetVbtLocation(&Address, &Size);
    }
    InstallTrigger(VBIOS_STRING_TRIGGER_GUID);
    InstallTrigger(GFX_TABLE_READY_GUID);
    InstallTrigger(DRIVER_CHECK_TRIGGER_GUID);
    InstallTrigger(LEGACY_HOOK_TRIGGER_GUID);
    Phases.Enter(1);
    Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    AskForMessageTexts();
  }

  // With nothing failing, each handler did its work: the sweep reaches all of them.
  void ExpectEveryHandlerRan() {
    EXPECT_NE(Table(), nullptr) << "the inventory";
    EXPECT_FALSE(Popups.Popups().empty()) << "the video memory warning";
    EXPECT_FALSE(Regions.Regions().empty()) << "the graphics NVS area";
    EXPECT_FALSE(InfoStrings.Strings().empty()) << "the VBIOS string";
    EXPECT_EQ(MessageTexts, 2) << "the message-text service";
    if (Boot_.BootMode == PLATFORM_BOOT_MODE_UEFI) {
      EXPECT_NE(GopPolicy(), nullptr) << "the GOP policy";
      EXPECT_TRUE(VbtSizeVariable().has_value()) << "the VBT";
      EXPECT_NE(Sim.Log.Find("StartImage", "IntelGop.efi"), -1) << "the GOP driver load";
    } else {
      EXPECT_FALSE(LegacyBios.Calls().empty()) << "the boot-phase hook";
    }
  }

  // The error-screen component asks for the texts of one error in two languages.
  void AskForMessageTexts() {
    for (EFI_HANDLE Handle : Sim.Boot().Protocols.HandlesWith(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID)) {
      auto *Service = static_cast<VIDEO_MESSAGE_TEXT_PROTOCOL *>(
          Sim.Boot().Protocols.Interface(Handle, VIDEO_MESSAGE_TEXT_PROTOCOL_GUID));
      for (const CHAR8 *Language : {"en-US", "fr-FR"}) {
        CHAR16 *Title = nullptr, *Message = nullptr, *Footer = nullptr;
        MessageTexts += Service->GetMessageText(0xF0B4B401, Language, &Title, &Message, &Footer) == EFI_SUCCESS;
        for (CHAR16 *Text : {Title, Message, Footer}) {
          if (Text != nullptr) {
            EXPECT_EQ(gBS->FreePool(Text), EFI_SUCCESS);
          }
        }
      }
    }
  }

  static std::vector<UINT8> Rom() {
    std::vector<UINT8> Image(0x200, 0x20);
    Image[0] = 0x55;
    Image[1] = 0xAA;
    Image[2] = 0x01;
    return Image;
  }
  static std::vector<UINT8> Vbt() {
    std::vector<UINT8> Image(0x200, 0);
    std::memcpy(Image.data(), "$VBT", 4);
    return Image;
  }

  const BootCase &Boot_;
  int MessageTexts = 0;
  sim::IntelPlatformPolicy IntelPolicy;
  sim::PlatformInfoStrings InfoStrings{Sim.Log};
  sim::SetupQuestionCallbacks Questions;
  sim::FormBrowser Browser{Sim.Log};
  sim::ConfigRouting Routing{Sim.Log};
  sim::PopupMessages Popups{Sim.Log};
  sim::AcpiRegionPublisher Regions{Sim.Log};
  sim::BootPhaseCallbacks Phases;
  sim::LegacyBiosService LegacyBios{Sim.Log};
  sim::GopVersionService GopVersion;
  sim::GopVersionSink Sink;
  sim::ComponentNameDriver Names{{.DriverName = u"Intel(R) GOP Driver [17.0.1071]", .ControllerName = u"UHD"}};
};

// The common kinds, and the reads of the driver's own volume (its VBT, the GOP driver's image).
const sweep::FaultCase DISPLAY_FAULT_CASES[] = {sweep::FAULT_CASES[0], sweep::FAULT_CASES[1], sweep::FAULT_CASES[2],
                                                sweep::FAULT_CASES[3], sweep::FIRMWARE_VOLUME_READ};

const BootCase BOOT_CASES[] = {
    {.Name = "UefiIntel", .BootMode = 1, .PrimaryVendor = 0x8086},
    {.Name = "LegacyNvidia", .BootMode = 0, .PrimaryVendor = 0x10DE},
};

class DisplayFaultSweep : public ::testing::TestWithParam<std::tuple<BootCase, sweep::FaultCase>> {};

TEST_P(DisplayFaultSweep, EveryCallOfTheKindMayFail) {
  const BootCase &Boot = std::get<0>(GetParam());
  const sweep::FaultCase &Fault = std::get<1>(GetParam());
  (void)sweep::SweepEveryCall((std::string("DisplayCheckDxe ") + Boot.Name).c_str(), Fault, [&](unsigned long Nth) {
    DisplayBoot Platform(Boot, Fault);
    return Platform.Run(Nth);
  });
}

INSTANTIATE_TEST_SUITE_P(Boots, DisplayFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(BOOT_CASES), ::testing::ValuesIn(DISPLAY_FAULT_CASES)),
                         sweep::CaseName());

} // namespace
