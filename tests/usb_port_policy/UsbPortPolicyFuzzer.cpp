// The USB port driver from its entry point through a setup-strings refresh and a few USB devices,
// with whatever setup, the operating system or an earlier boot left in the variables it reads
// (ExUsbPortConfig, KX_UsbControlOptions, ExUsbPortImplementation), any platform settings (mode,
// ports per side, forced off) and a port control service that may answer any group value. It must
// run without a crash, a read past a variable, a leak or a misuse of the firmware.
//
// Input: a mode byte, six port counts, a flags byte (bit 0 all ports forced off, bit 1 setup has
// its side labels, bit 2 a second language, bit 3 group 18 present, bit 4 the service answers the
// groups from the input, bit 5 the device query fails), three group answers (two bytes each),
// then for each variable a length byte and that many bytes (0xFF: absent), then USB interface
// classes to consult the filter about.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/PchDevices.h"
#include "platform/host/Simulator.h"
#include "platform/host/UsbPortControlService.h"
#include "platform/lib/Globals.h"
#include "platform/services/KxVariables.h"
#include "platform/services/UsbPortControl.h"
#include "platform/standin/SetupFormsetStandIn.h"
#include "support/FuzzedFirmware.h"
#include "usb_port_policy/PortNameTable.h"
#include "usb_port_policy/UsbPortPolicyState.h"
#include "usb_port_policy/UsbPortRecords.h"
#include "usb_port_policy/UsbPortTokens.h"

extern "C" EFI_STATUS EFIAPI UsbPortPolicyEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 ABSENT = 0xFF;

[[noreturn]] void Fail(const char *What) { FuzzFailure("USB port policy fuzzer", What); }

const CHAR16 *const VARIABLES[] = {USB_PORT_CONFIG_VARIABLE_NAME, USB_CONTROL_OPTIONS_VARIABLE_NAME,
                                   USB_PORT_IMPLEMENTATION_VARIABLE_NAME};

struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
  bool More() const { return Offset < Size; }
  UINT8 Byte() { return Offset < Size ? Data[Offset++] : 0; }
};

void Boot(const uint8_t *Data, size_t Size) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  Input In{Data, Size};
  static_cast<void>(Sim.Hii.Install(gBS));
  static_cast<void>(Sim.Pcds.Install(gBS));
  static_cast<void>(Sim.StatusCodes.Install(gBS));
  static_cast<void>(Sim.Smm.PublishRegionTable(gBS, 4, 1));
  static_cast<void>(Sim.Smm.InstallProtocol(gBS));
  Sim.Smm.SetHandler([](VOID *, UINTN *) {});

  Sim.Pcds.Define8(nullptr, USB_CONTROL_MODE_TOKEN, In.Byte());
  for (UINTN Side = 0; Side < USB_SIDE_COUNT; Side++) {
    Sim.Pcds.Define8(nullptr, SIDE_PORT_COUNT_TOKENS[Side], In.Byte());
  }
  const UINT8 Flags = In.Byte();
  for (UINTN Token : CAPABILITY_TOKENS) {
    Sim.Pcds.DefineBool(nullptr, Token, (Flags & 0x40) != 0);
  }
  Sim.Pcds.DefineBool(nullptr, ALL_PORTS_OFF_TOKEN, (Flags & 0x01) != 0);
  Sim.Pcds.Define8(nullptr, PORT_STATE_TOKEN, 0);

  sim::UsbPortControlService Control{Sim.Log};
  Control.SetPresent(18, (Flags & 0x08) != 0);
  constexpr UINT8 ANSWERED[] = {1, 18, 20};
  for (UINT8 Group : ANSWERED) {
    const UINT16 Value = static_cast<UINT16>(In.Byte() | In.Byte() << 8);
    if ((Flags & 0x10) != 0) {
      Control.OverrideAnswer(Group, Value);
    }
  }
  if ((Flags & 0x20) != 0) {
    Control.SetQueryAnswer({.Status = EFI_DEVICE_ERROR, .WritesAnswers = false});
  }
  static_cast<void>(Control.Install(gBS));
  sim::PchDevices Pch{Sim.Io, Sim.Log};
  Pch.Attach();
  Pch.AddGpioGroup({0x6B, 0x20, 0x80, 0x84, 0x600, 24});
  Pch.AddGpioGroup({0x6E, 0x44, 0x98, 0x9C, 0x9B0, 9});
  EFI_HII_HANDLE Setup = nullptr;
  static_cast<void>(
      InstallSetupFormsetStandIn({(Flags & 0x02) != 0 ? TRUE : FALSE, (Flags & 0x04) != 0 ? TRUE : FALSE}, &Setup));

  for (const CHAR16 *Name : VARIABLES) {
    if (!In.More()) {
      break;
    }
    const UINT8 Length = In.Byte();
    if (Length == ABSENT) {
      continue;
    }
    const size_t Taken = Length < Size - In.Offset ? Length : Size - In.Offset;
    if (Taken > 0) {
      Sim.Variables.Put(Name, KX_VARIABLE_GUID, NV_BS_RT,
                        std::vector<UINT8>(Data + In.Offset, Data + In.Offset + Taken));
    }
    In.Offset += Taken;
  }

  sim::ImageDefinition Driver;
  Driver.Name = u"UsbPortPolicyDxe.efi";
  Driver.Entry = UsbPortPolicyEntryPoint;
  Driver.State = {"UsbPortPolicy", "SmmChannel"};
  Sim.RegisterImage(std::move(Driver));
  try {
    static_cast<void>(Sim.Boot().Images.LoadAndStart(u"UsbPortPolicyDxe.efi"));
    EFI_HANDLE Handle = nullptr;
    static_cast<void>(
        gBS->InstallProtocolInterface(&Handle, &SETUP_STRINGS_REFRESH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr));
    for (int Device = 0; Device < 4 && In.More(); Device++) {
      const UINT8 Class = In.Byte();
      const UINT8 SubClass = In.Byte();
      EFI_USB_INTERFACE_DESCRIPTOR Interface = {9, 4, 0, 0, 1, Class, SubClass, In.Byte(), 0};
      if (Control.Filter() != nullptr) {
        static_cast<void>(Control.Consult(Interface, &Interface));
      }
    }
    Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  } catch (const sim::PlatformReset &) {
    // A reset ends the boot; what the driver left behind is still checked below.
  } catch (const sim::FirmwareHang &) {
    Fail("the driver waited for an event nothing will signal");
  }
  FailOnMisuse(Sim, Fail, "the driver");
  // The port name table is the driver's for the rest of the boot; the boot ends here.
  FreePortNameTable(gUsbPortPolicy.Names);
  FailOnLeak(Sim, Fail, "the driver");
  InitializeDriverLib(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Boot(Data, Size);
  return 0;
}
