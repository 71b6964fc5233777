// UsbPortPolicyDxe's whole boot, run again and again with one more of its platform calls failing
// each time: its entry (implementation record, stored choices, auxiliary switch, setup page, port
// name table for SMM, device filter, restricted state) and its handlers (the setup strings'
// refresh in another language, the device filter asked by the USB stack). Whatever fails, the
// boot goes on, or the image unloads cleanly, without a crash, a leak or a misuse of the firmware.
#include <gtest/gtest.h>

#include "UsbPortPolicyTest.h"
#include "platform/services/UsbPortControl.h"
#include "support/FaultSweep.h"

namespace {

struct BootCase {
  const char *Name;
  UINT8 Mode;     // 1: per-port choices and the setup page; 2: one switch for every port
  bool ForcedOff; // the platform switches every port off: no page, the forced-off state
};
void PrintTo(const BootCase &Case, std::ostream *Out) { *Out << Case.Name; }

class UsbBoot : public sweep::SweptBoot<UsbPortPolicyTest, UsbBoot> {
public:
  UsbBoot(const BootCase &Boot, const sweep::FaultCase &Fault) : SweptBoot(Fault), Boot_(Boot) {}

private:
  friend class sweep::SweptBoot<UsbPortPolicyTest, UsbBoot>;
  void BuildPlatform() {
    SetMode(Boot_.Mode);
    SetCounts({2, 3, 0, 1, 0, 0});
    SetForcedOff(Boot_.ForcedOff);
    Control.SetPresent(18, true);
    Sim.Pcds.DefineBool(nullptr, 546, true);
    Pch.LpcDeviceId = 0xA30C; // series 1, whose switch pad the driver drives
    Pch.EcBankSelect = 5;
    Pch.EcBanks[12][0] = 0xF6;
    Pch.SetPcr(0x6B, 0x600 + 19 * 16, 0x00001D00);
    UsbPortConfig Config{};
    Config.Side[0] = {1, {1, 0}};
    Config.Side[1] = {1, {1, 1, 0}};
    Config.GlobalEnable = 1;
    Config.Group18Enable = 1;
    Config.PadControl = 1;
    PutConfig(Config);
    Sim.Variables.Put(u"KX_UsbControlOptions", KX_VARIABLE_GUID, NV_BS_RT, {1});
    PutLanguage("fr-FR");
    Setup = InstallSetup({TRUE, TRUE});
  }

  void DriveTheBoot() {
    StartStatus = StartDriver();
    PutLanguage("de-DE");
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Handle, &SETUP_STRINGS_REFRESH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
        EFI_SUCCESS);
    if (Control.Filter() != nullptr) {
      Control.SetQueryAnswer({.Group = 1, .FirstFlag = TRUE, .SecondFlag = FALSE});
      EFI_USB_INTERFACE_DESCRIPTOR Storage = {9, 4, 0, 0, 1, 8, 6, 0x50, 0};
      EFI_USB_INTERFACE_DESCRIPTOR Keyboard = {9, 4, 0, 0, 1, 3, 1, 1, 0};
      Allowed = {Control.Consult(Storage, &Storage), Control.Consult(Keyboard, &Keyboard)};
    }
  }

  void ExpectEveryHandlerRan() {
    EXPECT_EQ(StartStatus, EFI_SUCCESS);
    EXPECT_EQ(Implementation().size(), 24u) << "the implementation record";
    EXPECT_EQ(Allowed, (std::vector<BOOLEAN>{FALSE, FALSE})) << "the device filter";
    if (Boot_.ForcedOff) {
      EXPECT_EQ(PortStateToken(), PORT_STATE_FORCED_OFF);
    } else if (Boot_.Mode != USB_CONTROL_PER_PORT) {
      EXPECT_FALSE(Writes().empty()) << "the stored choice";
    } else {
      EXPECT_FALSE(Writes().empty()) << "the stored choices";
      const std::vector<sim::FormCheckBox> Boxes = sim::ReadCheckBoxes(*Sim.Hii.Find(Setup), 7);
      ASSERT_EQ(Boxes.size(), 5u) << "the setup page: a side with one port gets only its title";
      EXPECT_EQ(sim::ListString(*Sim.Hii.Find(Setup), "en-US", Boxes[0].Prompt), u"Vorderer USB-Anschluss 1")
          << "the refresh";
      EXPECT_EQ(PortStateToken(), PORT_STATE_RESTRICTED);
    }
  }

  void PutLanguage(const char *Language) {
    std::string Text(Language);
    std::vector<UINT8> Bytes(Text.begin(), Text.end());
    Bytes.push_back(0);
    Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE,
                      EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes);
  }

  const BootCase &Boot_;
  EFI_HII_HANDLE Setup = nullptr;
  EFI_STATUS StartStatus = EFI_NOT_STARTED;
  std::vector<BOOLEAN> Allowed;
};

const BootCase BOOT_CASES[] = {
    {.Name = "PerPort", .Mode = USB_CONTROL_PER_PORT, .ForcedOff = false},
    {.Name = "Global", .Mode = 2, .ForcedOff = false},
    {.Name = "ForcedOff", .Mode = USB_CONTROL_PER_PORT, .ForcedOff = true},
};

class UsbFaultSweep : public ::testing::TestWithParam<std::tuple<BootCase, sweep::FaultCase>> {};

TEST_P(UsbFaultSweep, EveryCallOfTheKindMayFail) {
  const BootCase &Boot = std::get<0>(GetParam());
  const sweep::FaultCase &Fault = std::get<1>(GetParam());
  (void)sweep::SweepEveryCall((std::string("UsbPortPolicyDxe ") + Boot.Name).c_str(), Fault, [&](unsigned long Nth) {
    UsbBoot Platform(Boot, Fault);
    return Platform.Run(Nth);
  });
}

INSTANTIATE_TEST_SUITE_P(Boots, UsbFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(BOOT_CASES), ::testing::ValuesIn(sweep::FAULT_CASES)),
                         sweep::CaseName());

} // namespace
