// The display driver from its entry point to ReadyToBoot, with display controllers whose device
// paths (from the PCI bus driver) and option ROMs come from the input, and a platform SMM handler
// that rewrites the graphics table while it holds it: the handler shares the table with the driver
// and may write any of its bytes but the pointers. Whatever the paths and the table hold, every
// later reader of the table (console selection, command registers, GOP loading, the boot-phase
// hook, the checks and the VBIOS text) must run without a crash, a read past a buffer, a leak or a
// misuse of the firmware.
//
// Input: a flags byte (bit 0 Intel host, bit 1 check policy present, bits 2-3 the number of
// controllers), per controller a location byte (bit 0 add-in), a vendor byte, a path length and
// that many path bytes, a ROM length and that many ROM bytes; then the rest as edits the SMM handler
// makes to the table, each a two-byte offset and a value.
#include <cstdint>
#include <cstring>
#include <vector>

#include "display_check/DisplayCheck.h"
#include "platform/host/PciBus.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/services/DisplayPlatformServices.h"
#include "support/FuzzedFirmware.h"

namespace {

[[noreturn]] void Fail(const char *What) { FuzzFailure("display driver fuzzer", What); }

// The space a path's walk could reach past its bytes: one node length. Zeros there hold no node,
// so a walk that strays onto them sees a malformed path instead of unrelated memory.
constexpr size_t PATH_SLACK = 0x10004;

// Record fields that hold pointers: an SMM handler cannot make up valid ones, so they are kept.
struct Span16 {
  size_t Offset;
  size_t Size;
};
constexpr Span16 POINTER_FIELDS[] = {
    {offsetof(GfxDeviceRecord, Handle), 8},     {offsetof(GfxDeviceRecord, RomImage), 8},
    {offsetof(GfxDeviceRecord, RomSize), 8},    {offsetof(GfxDeviceRecord, PciIo), 8},
    {offsetof(GfxDeviceRecord, DevicePath), 8}, {offsetof(GfxDeviceRecord, OutputNode), 8}};

bool IsPointerByte(size_t TableOffset) {
  const size_t RecordsStart = offsetof(GfxDeviceTable, Records);
  if (TableOffset < RecordsStart) {
    return false;
  }
  const size_t InRecord = (TableOffset - RecordsStart) % sizeof(GfxDeviceRecord);
  for (const Span16 &Field : POINTER_FIELDS) {
    if (InRecord >= Field.Offset && InRecord < Field.Offset + Field.Size) {
      return true;
    }
  }
  return false;
}

struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
  UINT8 Byte() { return Offset < Size ? Data[Offset++] : 0; }
  std::vector<UINT8> Counted() {
    const size_t Length = Byte();
    const size_t Taken = Length < Size - Offset ? Length : Size - Offset;
    std::vector<UINT8> Bytes(Data + Offset, Data + Offset + Taken);
    Offset += Taken;
    return Bytes;
  }
};

EFI_STATUS EFIAPI PlatformDisplayStep() { return EFI_SUCCESS; }

EFI_STATUS EFIAPI CheckEnabled(UINT32, UINT32) { return EFI_SUCCESS; }

constexpr UINT16 VENDORS[] = {0x8086, 0x1002, 0x10DE, 0x1234};

void Boot(const uint8_t *Data, size_t Size) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  Input In{Data, Size};
  const UINT8 Flags = In.Byte();
  static_cast<void>(Sim.Hii.Install(gBS));
  static_cast<void>(Sim.Pcds.Install(gBS));
  static_cast<void>(Sim.StatusCodes.Install(gBS));
  Sim.Pcds.Define16(nullptr, GFX_VENDOR_PARAMETER_TOKEN, 0);
  static_cast<void>(Sim.Smm.PublishRegionTable(gBS, 4, 1));
  static_cast<void>(Sim.Smm.InstallProtocol(gBS));

  sim::PciBus Pci{Sim.Log, Sim.Io};
  Pci.Add(0, 0, 0, (Flags & 0x01) != 0 ? 0x8086 : 0x1022, 0x1234, 0x06);
  const size_t Controllers = (Flags >> 2) & 0x03;
  for (size_t Index = 0; Index < Controllers; Index++) {
    const UINT8 Where = In.Byte();
    const UINT16 Vendor = VENDORS[In.Byte() & 0x03];
    const UINT8 Bus = (Where & 0x01) != 0 ? static_cast<UINT8>(1 + Index) : 0;
    sim::PciFunction &Added = Pci.Add(Bus, static_cast<UINT8>(2 + Index), 0, Vendor, 0x0100, 0x03);
    Added.Path = In.Counted();
    if (!Added.Path.empty()) {
      Added.Path.resize(Added.Path.size() + PATH_SLACK, 0);
    }
    Added.Rom = In.Counted();
    // Capabilities for the add-in checks: a PCI Express capability at 0x40.
    Added.Write16(0x06, 0x0010);
    Added.AddCapability(0x40, 0x10, std::vector<UINT8>(0x3C, 0xFF));
  }
  std::vector<std::pair<size_t, UINT8>> Edits;
  while (In.Offset + 3 <= Size) {
    const size_t At = (In.Byte() | static_cast<size_t>(In.Byte()) << 8) % sizeof(GfxDeviceTable);
    Edits.emplace_back(At, In.Byte());
  }
  Sim.Smm.SetHandler([&Edits](VOID *Buffer, UINTN *) {
    auto *Message = static_cast<GfxTableSmmMessage *>(Buffer);
    auto *Table = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Message->TableAddress));
    for (const auto &[At, Value] : Edits) {
      if (!IsPointerByte(At)) {
        Table[At] = Value;
      }
    }
  });

  CHECK_POLICY_PROTOCOL Policy{CheckEnabled};
  if ((Flags & 0x02) != 0) {
    EFI_HANDLE Handle = nullptr;
    static_cast<void>(
        gBS->InstallProtocolInterface(&Handle, &CHECK_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Policy));
  }
  sim::ImageDefinition Driver;
  Driver.Name = u"DisplayCheckDxe.efi";
  Driver.Entry = DisplayCheckEntryPoint;
  Driver.State = {"DisplayCheck", "SmmChannel"};
  Sim.RegisterImage(std::move(Driver));
  if (Sim.Boot().Images.LoadAndStart(u"DisplayCheckDxe.efi") != EFI_SUCCESS) {
    Fail("the driver did not start");
  }
  if (Pci.Install(gBS) != EFI_SUCCESS) {
    Fail("the PCI functions could not be installed");
  }
  BOOT_FLOW_PROTOCOL Flow{};
  Flow.DisplayStep = PlatformDisplayStep;
  EFI_HANDLE FlowHandle = nullptr;
  static_cast<void>(gBS->InstallProtocolInterface(&FlowHandle, &BOOT_FLOW_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Flow));
  try {
    static_cast<void>(Flow.DisplayStep());
    for (const EFI_GUID *Trigger : {&SETUP_CALLBACK_READY_GUID, &VBIOS_STRING_TRIGGER_GUID, &DRIVER_CHECK_TRIGGER_GUID,
                                    &LEGACY_HOOK_TRIGGER_GUID, &ACPI_REGION_PUBLISH_PROTOCOL_GUID}) {
      EFI_HANDLE Handle = nullptr;
      static_cast<void>(gBS->InstallProtocolInterface(&Handle, Trigger, EFI_NATIVE_INTERFACE, nullptr));
    }
    Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  } catch (const sim::PlatformReset &) {
    // A reset ends the boot; what the driver left behind is still checked below.
  } catch (const sim::FirmwareHang &) {
    Fail("the driver waited for an event nothing will signal");
  }
  FailOnMisuse(Sim, Fail, "the driver");
  // The message-text interface lives for the boot: the platform never frees it, this run does.
  for (EFI_HANDLE Handle : Sim.Boot().Protocols.HandlesWith(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID)) {
    VOID *Interface = Sim.Boot().Protocols.Interface(Handle, VIDEO_MESSAGE_TEXT_PROTOCOL_GUID);
    if (Sim.Memory.Owns(Interface)) {
      static_cast<void>(gBS->FreePool(Interface));
    }
  }
  // So does the ACPI NVS area, which belongs to the operating system once published.
  for (const sim::Allocation &Kept : Sim.Memory.Outstanding()) {
    if (Kept.Pages && Kept.Type == EfiACPIMemoryNVS) {
      static_cast<void>(gBS->FreePages(reinterpret_cast<UINTN>(Kept.Address), Kept.Size / EFI_PAGE_SIZE));
    }
  }
  FailOnLeak(Sim, Fail, "the driver");
  InitializeDriverLib(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Boot(Data, Size);
  return 0;
}
