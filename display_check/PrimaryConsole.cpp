// What the inventory arranges for later moments: at End-of-DXE the primary display becomes the
// console output, and at ReadyToBoot every display controller's PCI command register is set for
// the boot (the primary decodes I/O and memory and masters the bus, the others lose I/O decoding).
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/Pcd.h"
#include "platform/lib/PcdTokens.h"

namespace {

inline constexpr UINT32 CON_OUT_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline constexpr UINT16 PCI_COMMAND_IO_SPACE = 1u << 0;
inline constexpr UINT16 PCI_COMMAND_MEMORY_SPACE = 1u << 1;
inline constexpr UINT16 PCI_COMMAND_BUS_MASTER = 1u << 2;
inline constexpr UINT16 PCI_COMMAND_PRIMARY = PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER;
inline constexpr UINTN PCI_HEADER_SIZE = 64;

const GfxDeviceRecord *FindPrimary(const GfxDeviceTable *Table) {
  UINTN Index = 0;
  if (Table == nullptr) {
    TRACE_FAILURE("SetPrimaryConsole.LocateTable", EFI_NOT_FOUND);
    return nullptr;
  }
  if (EFI_STATUS Status = FindPrimaryRecord(Table, &Index); EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPrimaryConsole.NoPrimary", Status);
    return nullptr;
  }
  return &Table->Records[Index];
}

VOID PublishVendorParameter(UINT16 Parameter) {
  PCD_PROTOCOL *Pcd = LocateService<PCD_PROTOCOL>();
  if (Pcd == nullptr) {
    TRACE_FAILURE("SetPrimaryConsole.Pcd", EFI_NOT_FOUND);
    return;
  }
  // Set only when the platform declares the token: OVMF's PCD driver, for one, faults on the set of
  // a token its database does not hold.
  EFI_STATUS Status = FindPcdToken(Pcd->GetNextToken, nullptr, GFX_VENDOR_PARAMETER_TOKEN);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PcdTokenDeclared", Status);
    return;
  }
  Status = Pcd->Set16(GFX_VENDOR_PARAMETER_TOKEN, Parameter);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPrimaryConsole.SetVendorParameter", Status);
  }
}

// ConOut: the primary's own path with the display output node in place of its end node. A primary
// without a device path has no console path to give, and the platform's ConOut is kept.
VOID WriteConOut(const GfxDeviceRecord &Primary) {
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Primary.DevicePath);
  if (Path == nullptr) {
    TRACE_FAILURE("SetPrimaryConsole.NoDevicePath", EFI_NOT_FOUND);
    return;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ConOut(
      AppendDevicePath(Path, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(OUTPUT_NODE_PATH)));
  if (!ConOut) {
    TRACE_FAILURE("SetPrimaryConsole.AppendDevicePath", EFI_OUT_OF_RESOURCES);
    return;
  }
  EFI_STATUS Status = gRT->SetVariable(u"ConOut", &EFI_GLOBAL_VARIABLE, CON_OUT_ATTRIBUTES,
                                       GetDevicePathSize(ConOut.get()), ConOut.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPrimaryConsole.SetVariable", Status);
    return;
  }
  SignalNamedEvent(&CON_OUT_SET_GUID);
}

VOID SetCommandRegister(const GfxDeviceRecord &Record) {
  auto *PciIo = reinterpret_cast<EFI_PCI_IO_PROTOCOL *>(Record.PciIo);
  if (PciIo == nullptr || (Record.Primary != 0 && Record.Primary != 1)) {
    return;
  }
  UINT8 Header[PCI_HEADER_SIZE] = {};
  EFI_STATUS Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, PCI_HEADER_SIZE / 4, Header);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPciCommand.Read", Status); // never write back a value that was not read
    return;
  }
  UINT16 Command = ReadUnaligned16(Header + PCI_COMMAND_OFFSET);
  if (Record.Primary == 1) {
    if ((Command & PCI_COMMAND_PRIMARY) == PCI_COMMAND_PRIMARY) {
      return;
    }
    Command |= PCI_COMMAND_PRIMARY;
  } else {
    Command =
        static_cast<UINT16>((Command & ~PCI_COMMAND_IO_SPACE) | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER);
  }
  Status = PciIo->Pci.Write(PciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &Command);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetPciCommand.Write", Status);
  }
}

} // namespace

VOID EFIAPI SetPrimaryConsole(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ReportProgress(DisplayProgressStart(STEP_SET_PRIMARY_CONSOLE));
  if (const GfxDeviceRecord *Primary = FindPrimary(LocateService<GfxDeviceTable>())) {
    PublishVendorParameter(Primary->VendorParameter);
    WriteConOut(*Primary);
  }
  ReportProgress(DisplayProgressEnd(STEP_SET_PRIMARY_CONSOLE));
}

VOID EFIAPI SetPciCommandAtReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  if (const GfxDeviceTable *Table = LocateService<GfxDeviceTable>()) {
    for (const GfxDeviceRecord &Record : Table->Records) {
      if (Record.Present == 1) {
        SetCommandRegister(Record);
      }
    }
  } else {
    TRACE_FAILURE("SetPciCommand.LocateTable", EFI_NOT_FOUND);
  }
  gBS->CloseEvent(Event);
  SignalNamedEvent(&PCI_COMMAND_SET_GUID);
}
