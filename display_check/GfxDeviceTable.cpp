// The inventory of the machine's display controllers: every PCI function of base class 0x03, up
// to five, with where it sits, what its option ROM holds and a few PCI Express link facts; then the
// primary display, the publication and the follow-up handlers. The table is rebuilt in place on
// every run so that readers keep a valid pointer.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/EventLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Io.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/Pcd.h"

namespace {

inline constexpr UINT16 INTEL_VENDOR_ID = 0x8086;
inline constexpr UINT8 PCI_CLASS_DISPLAY = 0x03;
inline constexpr UINTN PCI_HEADER_SIZE = 64;
inline constexpr UINTN PCI_BASE_CLASS_OFFSET = 0x0B;
inline constexpr UINTN PCI_STATUS_OFFSET = 0x06;
inline constexpr UINT8 PCI_STATUS_CAPABILITIES = 0x10;
inline constexpr UINTN PCI_CAPABILITY_POINTER_OFFSET = 0x34;
inline constexpr UINT8 NO_ROOT_PORT = 0xFF;
inline constexpr UINTN MAX_PCI_NODES_NEAR = 3;

// Root ports whose Link Capabilities port number names the slot.
inline constexpr UINT8 ROOT_PORT_DEVICES[] = {0x1B, 0x1C, 0x1D};
inline constexpr UINT64 LINK_CAPABILITIES_OFFSET = 0x4C;

struct VendorSettings {
  UINT16 VendorId;
  UINT8 ConfigOffset;
  UINT16 Parameter;
};
inline constexpr VendorSettings VENDOR_SETTINGS[] = {
    {0x1002, 0x4C, 0x0123}, // AMD
    {0x10DE, 0x40, 0x0118}, // nVidia
    {0x8086, 0x2C, 0x0118}, // Intel
};

// The PCI Express capability and the LTR bits in it.
inline constexpr UINT8 PCI_EXPRESS_CAPABILITY_ID = 0x10;
inline constexpr UINT32 DEVICE_CAPABILITIES_2 = 0x24;
inline constexpr UINT32 DEVICE_CONTROL_2 = 0x28;
inline constexpr UINT32 LTR_MECHANISM_SUPPORTED = 1u << 11;
inline constexpr UINT16 LTR_MECHANISM_ENABLE = 1u << 10;
// Capabilities lie in the device-specific part of the 256-byte configuration space, dword aligned;
// a list that loops ends after as many entries as that part can hold.
inline constexpr UINT32 CAPABILITY_AREA_START = 0x40;
inline constexpr UINT32 CONFIG_SPACE_SIZE = 0x100;
inline constexpr UINTN MAX_CAPABILITIES = (CONFIG_SPACE_SIZE - CAPABILITY_AREA_START) / 4;

// The first PCI node of a device path and how many it has. A path that does not stay well formed
// up to its end node counts as none.
struct PciNodes {
  const PCI_DEVICE_PATH *First;
  UINTN Count;
};

PciNodes FindPciNodes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  PciNodes Nodes = {nullptr, 0};
  if (Path == nullptr || !IsDevicePathValid(Path, 0)) {
    return Nodes;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsDevicePathNodeOf(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH))) {
      if (Nodes.First == nullptr) {
        Nodes.First = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
      }
      Nodes.Count++;
    }
  }
  return Nodes;
}

BOOLEAN IsNumberedRootPort(UINT8 Device) {
  for (UINT8 Candidate : ROOT_PORT_DEVICES) {
    if (Candidate == Device) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID RecordRootPort(GfxDeviceRecord &Record, BOOLEAN IntelHost, const PciNodes &Nodes) {
  if (Nodes.First == nullptr || (IntelHost && Record.Location == GFX_LOCATION_ONBOARD)) {
    return;
  }
  Record.RootPortDevice = Nodes.First->Device;
  Record.RootPortFunction = Nodes.First->Function;
  if (IntelHost && IsNumberedRootPort(Record.RootPortDevice)) {
    UINT32 LinkCapabilities =
        MmioRead32(PciExpressAddress(0, Record.RootPortDevice, Record.RootPortFunction, LINK_CAPABILITIES_OFFSET));
    // Port numbers count from 1; a port number of 0 wraps in 32 bits, as the readers expect.
    Record.RootPortIndex = static_cast<UINT32>((LinkCapabilities >> 24) - 1u);
  }
}

VOID RecordVendorSettings(GfxDeviceRecord &Record) {
  for (const VendorSettings &Settings : VENDOR_SETTINGS) {
    if (Settings.VendorId == Record.VendorId) {
      Record.VendorConfigOffset = Settings.ConfigOffset;
      Record.VendorParameter = Settings.Parameter;
      return;
    }
  }
}

VOID RecordOptionRom(GfxDeviceRecord &Record) {
  if (Record.RomImage == 0 || Record.RomSize == 0) {
    return;
  }
  OptionRomContents Rom = WalkOptionRom(reinterpret_cast<const UINT8 *>(Record.RomImage), Record.RomSize);
  Record.HasLegacyImage = Rom.HasLegacyImage;
  Record.LegacyImageSize = Rom.LegacyImageSize;
  Record.HasEfiImage = Rom.HasEfiImage;
  Record.EfiImageSize = Rom.EfiImageSize;
  Record.HybridRom = (Rom.HasLegacyImage && Rom.HasEfiImage) ? 1 : 0;
}

// The PCI Express capability, read through the function's own PCI I/O so that the walk sees the
// function's configuration space on any host bridge. 0 when there is none.
UINT32 FindPciExpressCapability(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Pointer) {
  UINT32 Offset = Pointer;
  for (UINTN Visited = 0; Visited < MAX_CAPABILITIES; Visited++) {
    if (Offset < CAPABILITY_AREA_START || Offset + 2 > CONFIG_SPACE_SIZE) {
      return 0;
    }
    UINT8 Header[2] = {};
    if (EFI_STATUS Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, Offset, 2, Header); EFI_ERROR(Status)) {
      TRACE_FAILURE("GfxDeviceTable.ReadCapability", Status);
      return 0;
    }
    if (Header[0] == PCI_EXPRESS_CAPABILITY_ID) {
      return Offset;
    }
    if (Header[1] == 0) {
      return 0;
    }
    Offset = Header[1];
  }
  return 0;
}

VOID RecordLinkFacts(GfxDeviceRecord &Record, EFI_PCI_IO_PROTOCOL *PciIo, const UINT8 *Header) {
  if ((Header[PCI_STATUS_OFFSET] & PCI_STATUS_CAPABILITIES) == 0 || Header[PCI_CAPABILITY_POINTER_OFFSET] == 0xFF) {
    return;
  }
  UINT32 Capability = FindPciExpressCapability(PciIo, Header[PCI_CAPABILITY_POINTER_OFFSET]);
  if (Capability == 0 || Capability + DEVICE_CONTROL_2 + 2 > CONFIG_SPACE_SIZE) {
    return;
  }
  UINT32 Capabilities2 = 0;
  UINT16 Control2 = 0;
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Capability + DEVICE_CAPABILITIES_2, 1, &Capabilities2)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, Capability + DEVICE_CONTROL_2, 1, &Control2))) {
    TRACE_FAILURE("GfxDeviceTable.ReadLtr", EFI_DEVICE_ERROR);
    return;
  }
  Record.LtrSupported = (Capabilities2 & LTR_MECHANISM_SUPPORTED) != 0 ? 1 : 0;
  Record.LtrEnabled = (Control2 & LTR_MECHANISM_ENABLE) != 0 ? 1 : 0;
}

// An add-in card: the platform's own GPU keeps its place and gets the platform's flag; any other
// card reached through more than three PCI nodes is a distant one.
VOID RecordAddIn(GfxDeviceRecord &Record, EFI_PCI_IO_PROTOCOL *PciIo, const UINT8 *Header, const PciNodes &Nodes) {
  if (Record.Location == GFX_LOCATION_ONBOARD) {
    return;
  }
  EFI_PCD_PROTOCOL *Pcd = LocateService<EFI_PCD_PROTOCOL>();
  UINT32 Identity = (static_cast<UINT32>(Record.DeviceId) << 16) | Record.VendorId;
  if (Pcd != nullptr && Pcd->Get32(&PLATFORM_PCD_TOKEN_SPACE_GUID, PLATFORM_GPU_ID_TOKEN) == Identity) {
    Record.PlatformGpuFlag = Pcd->Get8(&PLATFORM_PCD_TOKEN_SPACE_GUID, PLATFORM_GPU_FLAG_TOKEN);
  } else if (Nodes.Count > MAX_PCI_NODES_NEAR) {
    Record.Location = GFX_LOCATION_DISTANT_ADD_IN;
  }
  RecordLinkFacts(Record, PciIo, Header);
}

VOID FillRecord(GfxDeviceRecord &Record, EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL *PciIo, const UINT8 *Header,
                BOOLEAN IntelHost) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  EFI_STATUS Status = PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GfxDeviceTable.GetLocation", Status);
  }
  Record.Present = 1;
  Record.VendorId = ReadUnaligned16(Header + PCI_VENDOR_ID_OFFSET);
  Record.DeviceId = ReadUnaligned16(Header + PCI_VENDOR_ID_OFFSET + 2);
  Record.Bus = static_cast<UINT8>(Bus);
  Record.Device = static_cast<UINT8>(Device);
  Record.Function = static_cast<UINT8>(Function);
  Record.Handle = reinterpret_cast<UINTN>(Handle);
  Record.RomImage = reinterpret_cast<UINTN>(PciIo->RomImage);
  Record.RomSize = PciIo->RomSize;
  Record.PciIo = reinterpret_cast<UINTN>(PciIo);
  Record.DevicePath = reinterpret_cast<UINTN>(Path);
  Record.OutputNode = reinterpret_cast<UINTN>(OUTPUT_NODE_PATH);
  Record.Location = Record.Bus == 0 ? GFX_LOCATION_ONBOARD : GFX_LOCATION_ADD_IN;
  Record.RootPortDevice = NO_ROOT_PORT;
  Record.RootPortFunction = NO_ROOT_PORT;
  Record.RootPortIndex = NO_ROOT_PORT;
  Record.PlatformGpuFlag = 0xFF;

  PciNodes Nodes = FindPciNodes(Path);
  RecordRootPort(Record, IntelHost, Nodes);
  if (Record.RootPortDevice != NO_ROOT_PORT && Record.RootPortFunction != NO_ROOT_PORT) {
    Record.RootPortConfigBase = PciExpressAddress(0, Record.RootPortDevice, Record.RootPortFunction);
  }
  Record.ConfigBase = PciExpressAddress(Record.Bus, Record.Device, Record.Function);
  RecordVendorSettings(Record);
  RecordOptionRom(Record);
  RecordAddIn(Record, PciIo, Header, Nodes);
}

// The display-class functions among the PCI I/O instances, in handle order.
VOID EnumerateDisplayControllers(GfxDeviceTable &Table) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GfxDeviceTable.LocateHandleBuffer", Status);
    return;
  }
  UINTN Recorded = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    Status = gBS->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(&PciIo));
    if (EFI_ERROR(Status) || PciIo == nullptr) {
      TRACE_FAILURE("GfxDeviceTable.HandleProtocol", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
      continue;
    }
    UINT8 Header[PCI_HEADER_SIZE] = {};
    if (Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, PCI_HEADER_SIZE / 4, Header); EFI_ERROR(Status)) {
      TRACE_FAILURE("GfxDeviceTable.ReadHeader", Status);
      continue;
    }
    if (Header[PCI_BASE_CLASS_OFFSET] != PCI_CLASS_DISPLAY) {
      continue; // not a display controller, nothing failed
    }
    if (Recorded == GFX_DEVICE_RECORD_COUNT) {
      continue; // the table holds five; later controllers are left out
    }
    FillRecord(Table.Records[Recorded], Handles[Index], PciIo, Header, Table.IntelHost);
    Recorded++;
  }
}

// A distant add-in card's option ROM is withheld from everyone, its PCI I/O instance included.
VOID HideDistantOptionRoms(GfxDeviceTable &Table) {
  for (GfxDeviceRecord &Record : Table.Records) {
    if (Record.Present != 1 || Record.Location != GFX_LOCATION_DISTANT_ADD_IN) {
      continue;
    }
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(reinterpret_cast<EFI_HANDLE>(Record.Handle), &EFI_PCI_IO_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&PciIo))) ||
        PciIo == nullptr || PciIo->RomImage == nullptr) {
      continue;
    }
    Record.RomImage = 0;
    Record.RomSize = 0;
    PciIo->RomImage = nullptr;
    PciIo->RomSize = 0;
  }
}

// Unless someone marked one already, the first controller by location code; with the codes this
// driver assigns that is the first on-board one.
VOID ChoosePrimary(GfxDeviceTable &Table) {
  UINTN Index = 0;
  if (!EFI_ERROR(FindPrimaryRecord(&Table, &Index))) {
    return;
  }
  for (UINT8 Key = 0; Key <= 5; Key++) {
    if (!EFI_ERROR(FindRecordByLocation(&Table, Key, &Index))) {
      Table.Records[Index].Primary = 1;
      return;
    }
  }
}

VOID UpdateGfxNvsArea(const GfxDeviceTable &Table) {
  GfxNvsArea *Area = LocateService<GfxNvsArea>();
  UINTN Primary = 0;
  if (Area == nullptr || EFI_ERROR(FindPrimaryRecord(&Table, &Primary))) {
    return;
  }
  if (Table.IntelHost == 1) {
    Area->Bytes[GFX_NVS_PRIMARY_DISPLAY_KIND] = Table.Records[Primary].VendorId != INTEL_VENDOR_ID ? 1 : 0;
    EFI_PCD_PROTOCOL *Pcd = LocateService<EFI_PCD_PROTOCOL>();
    Area->Bytes[GFX_NVS_PLATFORM_GPU_FLAG_COPY] =
        Pcd != nullptr ? Pcd->Get8(&PLATFORM_PCD_TOKEN_SPACE_GUID, PLATFORM_GPU_FLAG_TOKEN) : 0;
  } else if (Table.OtherHost == 1) {
    Area->Bytes[GFX_NVS_PRIMARY_DISPLAY_KIND] =
        EFI_ERROR(FindRecordByLocation(&Table, GFX_LOCATION_ONBOARD, nullptr)) ? 2 : 1;
  }
}

// The follow-up handlers of this run; each run arms its own. A ReadyToBoot event cannot be had
// before UEFI 2.0, which is no failure.
EFI_STATUS ArmFollowUpHandlers() {
  EFI_EVENT ReadyToBoot = nullptr;
  EFI_STATUS ReadyToBootStatus = CreateReadyToBootEvent(SetPciCommandAtReadyToBoot, &ReadyToBoot);
  if (ReadyToBootStatus == EFI_UNSUPPORTED) {
    ReadyToBootStatus = EFI_SUCCESS;
  } else if (EFI_ERROR(ReadyToBootStatus)) {
    TRACE_FAILURE("GfxDeviceTable.ReadyToBootEvent", ReadyToBootStatus);
  }
  EFI_EVENT EndOfDxe = nullptr;
  EFI_STATUS Status = CreateGroupEvent(&EFI_END_OF_DXE_EVENT_GROUP_GUID, SetPrimaryConsole, &EndOfDxe);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GfxDeviceTable.EndOfDxeEvent", Status);
    return Status;
  }
  return ReadyToBootStatus;
}

} // namespace

EFI_STATUS FindPrimaryRecord(const GfxDeviceTable *Table, UINTN *Index) {
  for (UINTN Candidate = 0; Candidate < GFX_DEVICE_RECORD_COUNT; Candidate++) {
    if (Table->Records[Candidate].Present == 1 && Table->Records[Candidate].Primary == 1) {
      *Index = Candidate;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS FindRecordByLocation(const GfxDeviceTable *Table, UINT8 Key, UINTN *Index) {
  for (UINTN Candidate = 0; Candidate < GFX_DEVICE_RECORD_COUNT; Candidate++) {
    if (Table->Records[Candidate].Present == 1 && Table->Records[Candidate].Location == Key) {
      if (Index != nullptr) {
        *Index = Candidate;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS BuildGfxDeviceTable() {
  ReportProgress(DisplayProgressStart(STEP_BUILD_GFX_TABLE));
  GfxDeviceTable &Table = DisplayGfxTable;
  ZeroMem(&Table, sizeof(Table));
  BOOLEAN IntelHost = MmioRead16(PciExpressAddress(0, 0, 0, PCI_VENDOR_ID_OFFSET)) == INTEL_VENDOR_ID;
  Table.IntelHost = IntelHost ? 1 : 0;
  Table.OtherHost = IntelHost ? 0 : 1;
  EnumerateDisplayControllers(Table);

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &GFX_DEVICE_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Table);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GfxDeviceTable.Install", Status);
  }
  HideDistantOptionRoms(Table);
  ChoosePrimary(Table);
  SignalNamedEvent(&GFX_TABLE_READY_GUID);
  UpdateGfxNvsArea(Table);
  SendGfxTableToSmm(Table);
  Status = ArmFollowUpHandlers();
  ReportProgress(DisplayProgressEnd(STEP_BUILD_GFX_TABLE));
  return Status;
}
