// The fixture of the USB port driver's tests: the simulator with HII, the PCD tokens the platform
// declares, the port control service, the setup formset, the SMM channel, status codes and the
// board's EC and hub. The driver runs through its real entry point.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/HiiFormReader.h"
#include "platform/host/PchDevices.h"
#include "platform/host/UsbPortControlService.h"
#include "platform/services/KxVariables.h"
#include "platform/standin/SetupFormsetStandIn.h"
#include "support/SimulatorTest.h"
#include "usb_port_policy/PortNameTable.h"
#include "usb_port_policy/UsbPortPolicyState.h"
#include "usb_port_policy/UsbPortRecords.h"
#include "usb_port_policy/UsbPortTokens.h"

// Declared here so that SetUp can register it as the image's entry; linkage and calling convention
// must match the driver's definition.
extern "C" EFI_STATUS EFIAPI UsbPortPolicyEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Names the instances of a parameterized test after the Name member of their parameter, which
// therefore has to be unique and made only of characters googletest accepts in a test name.
inline constexpr auto CaseName = [](const auto &Info) { return std::string(Info.param.Name); };

// Members left out of an initializer become 0, a side without ports. The order is the side order
// used throughout: Front is side 0, Bottom side 5.
struct SideCounts {
  UINT8 Front, Rear, Left, Right, Top, Bottom;
};

// SetUp only registers the driver, so a test can still change tokens, variables and service
// answers before it calls StartDriver.
class UsbPortPolicyTest : public SimulatorTest {
protected:
  static constexpr UINT32 NV_BS_RT =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sim.Pcds.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sim.StatusCodes.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sim.Smm.PublishRegionTable(gBS, 4, 1), EFI_SUCCESS);
    ASSERT_EQ(Sim.Smm.InstallProtocol(gBS), EFI_SUCCESS);
    // The handler copies a whole PortNameMessage whatever size is passed, and keeps only the
    // latest message.
    Sim.Smm.SetHandler([this](VOID *Buffer, UINTN *) {
      std::memcpy(&LastMessage, Buffer, sizeof(LastMessage));
      // The English names the table points at, read while the handler runs, as the SMM side would.
      SentNames.clear();
      for (UINTN Index = 0; Index < LastMessage.Table.EntryCount; Index++) {
        auto *Text = reinterpret_cast<const char16_t *>(LastMessage.Table.Entry[Index].EnglishText);
        SentNames.push_back(Text == nullptr ? u"" : std::u16string(Text));
      }
    });
    // The defaults are per-port mode with no ports, no capabilities and nothing forced off; a test
    // overrides just what it needs.
    SetMode(1);
    SetCounts({0, 0, 0, 0, 0, 0});
    for (UINTN Token : CAPABILITY_TOKENS) {
      Sim.Pcds.DefineBool(nullptr, Token, false);
    }
    Sim.Pcds.DefineBool(nullptr, ALL_PORTS_OFF_TOKEN, false);
    Sim.Pcds.Define8(nullptr, PORT_STATE_TOKEN, 0);
    ASSERT_EQ(Control.Install(gBS), EFI_SUCCESS);
    Pch.Attach();
    Pch.AddGpioGroup({0x6B, 0x20, 0x80, 0x84, 0x600, 24});
    Pch.AddGpioGroup({0x6E, 0x44, 0x98, 0x9C, 0x9B0, 9});
    sim::ImageDefinition Driver;
    Driver.Name = u"UsbPortPolicyDxe.efi";
    Driver.Entry = UsbPortPolicyEntryPoint;
    Driver.State = {"UsbPortPolicy", "SmmChannel"};
    Sim.RegisterImage(std::move(Driver));
  }

  // The port name table is the driver's for the rest of the boot; the boot ends with the test.
  void TearDown() override {
    // Done before the base class's teardown, while the simulator is still set up.
    FreePortNameTable(gUsbPortPolicy.Names);
    SimulatorTest::TearDown();
  }

  void SetMode(UINT8 Mode) { Sim.Pcds.Define8(nullptr, USB_CONTROL_MODE_TOKEN, Mode); }
  void SetCounts(SideCounts Counts) {
    const UINT8 Values[6] = {Counts.Front, Counts.Rear, Counts.Left, Counts.Right, Counts.Top, Counts.Bottom};
    // Writes all six tokens each time, so nothing remains of an earlier call. Values must stay in
    // the order of SIDE_PORT_COUNT_TOKENS.
    for (UINTN Side = 0; Side < 6; Side++) {
      Sim.Pcds.Define8(nullptr, SIDE_PORT_COUNT_TOKENS[Side], Values[Side]);
    }
  }
  void SetForcedOff(bool On) { Sim.Pcds.DefineBool(nullptr, ALL_PORTS_OFF_TOKEN, On); }
  // Stores the record at its full size; a test of a shorter variable has to put the bytes itself.
  void PutConfig(const UsbPortConfig &Config) {
    std::vector<UINT8> Bytes(sizeof(Config));
    std::memcpy(Bytes.data(), &Config, sizeof(Config));
    Sim.Variables.Put(u"ExUsbPortConfig", KX_VARIABLE_GUID, NV_BS_RT, Bytes);
  }
  // Uses EXPECT because googletest's ASSERT macros need a function returning void. Call it before
  // StartDriver if the driver is to find the formset.
  EFI_HII_HANDLE InstallSetup(SetupFormsetOptions Options = {TRUE, FALSE}) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(InstallSetupFormsetStandIn(Options, &Handle), EFI_SUCCESS);
    return Handle;
  }
  EFI_STATUS StartDriver() { return Sim.Boot().Images.LoadAndStart(u"UsbPortPolicyDxe.efi"); }
  // Returns an empty vector when the variable does not exist, so a size check fails instead of
  // dereferencing nothing.
  std::vector<UINT8> Implementation() {
    auto Stored = Sim.Variables.Get(u"ExUsbPortImplementation", KX_VARIABLE_GUID);
    return Stored ? Stored->Data : std::vector<UINT8>();
  }
  // SetUp defines the token as 0, so 0 also means that the driver never set it.
  UINT8 PortStateToken() { return static_cast<UINT8>(Sim.Pcds.Number(nullptr, PORT_STATE_TOKEN)); }
  std::vector<sim::PortGroupWrite> Writes() { return Control.Writes(); }
  bool Traced(const std::string &Step) { return Sim.Log.Find("Trace", Step) != -1; }

  // The base class owns Sim, which is therefore constructed before these members and destroyed
  // after them, as their references to it require.
  sim::UsbPortControlService Control{Sim.Log};
  sim::PchDevices Pch{Sim.Io, Sim.Log};
  // Starts zeroed, so EntryCount reads 0 if no message came.
  PortNameMessage LastMessage{};
  std::vector<std::u16string> SentNames;
};

namespace sim {
// These operators live in the type's own namespace so that argument-dependent lookup finds them
// when googletest compares and prints vectors of writes.
inline bool operator==(const PortGroupWrite &A, const PortGroupWrite &B) {
  return A.Group == B.Group && A.Value == B.Value;
}
inline std::ostream &operator<<(std::ostream &Out, const PortGroupWrite &W) {
  // The cast prints the group as a number, where a byte would print as a character; std::dec
  // restores the stream for whatever is printed next.
  return Out << "{group " << int(W.Group) << ", 0x" << std::hex << W.Value << std::dec << "}";
}
} // namespace sim
