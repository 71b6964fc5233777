// The one-line name of the primary display's video firmware that the platform lists among its
// information strings. A legacy boot runs the option ROM, so its version markers name it; a UEFI
// boot runs a graphics driver, which names itself (or, for nVidia, the controller it drives).
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/services/GraphicsDriverServices.h"
#include "platform/uefi/ComponentName.h"

namespace {

constexpr UINTN VBIOS_TEXT_CHARS = 119; // and a terminator: a 240-byte buffer
// Markers are looked for in the ROM's first 4 KiB only: the version sits in the image header area.
constexpr UINTN ROM_MARKER_WINDOW = 4096;

constexpr UINT16 VENDOR_INTEL = 0x8086;
constexpr UINT16 VENDOR_NVIDIA = 0x10DE;
constexpr UINT16 VENDOR_AMD = 0x1002;

struct VendorPrefix {
  UINT16 VendorId;
  const CHAR16 *Prefix;
};
constexpr VendorPrefix VendorPrefixes[] = {
    {VENDOR_INTEL, u"INTEL(R) VBIOS "},
    {VENDOR_NVIDIA, u"nVidia "},
    {VENDOR_AMD, u"AMD "},
};

// A vendor's markers in search order; for one vendor the first marker found decides.
struct RomMarkerRule {
  UINT16 VendorId;
  const CHAR8 *Marker;
  UINT8 Skip;     // first byte copied, from the start of the match
  UINT8 Bytes;    // how many are copied
  UINT8 Position; // where the copy starts in the text
};
constexpr RomMarkerRule RomMarkerRules[] = {
    {VENDOR_INTEL, "VBIOS", 6, 10, 15}, {VENDOR_NVIDIA, "Version", 8, 15, 7}, {VENDOR_AMD, "SWBRT", 0, 14, 4},
    {VENDOR_AMD, "BR", 0, 11, 4},       {VENDOR_AMD, "ATI VER", 0, 29, 4},    {VENDOR_AMD, "AMD VER", 0, 29, 4},
};

const CHAR16 *PrefixOf(UINT16 VendorId) {
  for (const VendorPrefix &Entry : VendorPrefixes) {
    if (Entry.VendorId == VendorId) {
      return Entry.Prefix;
    }
  }
  return nullptr;
}

// Copies Source from Position on, stopping at the text's last character.
VOID PutText(CHAR16 *Text, UINTN Position, const CHAR16 *Source) {
  for (UINTN Index = 0; Source[Index] != 0 && Position + Index < VBIOS_TEXT_CHARS; Index++) {
    Text[Position + Index] = Source[Index];
  }
}

// The offset of the first match within the window; the marker must lie wholly inside the ROM.
BOOLEAN FindMarker(const UINT8 *Rom, UINT64 RomSize, const CHAR8 *Marker, UINT64 *Match) {
  const UINTN Length = AsciiStrLen(Marker);
  for (UINT64 Offset = 0; Offset < ROM_MARKER_WINDOW && Offset + Length <= RomSize; Offset++) {
    if (CompareMem(Rom + Offset, Marker, Length) == 0) {
      *Match = Offset;
      return TRUE;
    }
  }
  return FALSE;
}

const GfxDeviceRecord *PrimaryRecord() {
  const GfxDeviceTable *Table = LocateService<GfxDeviceTable>();
  UINTN Index = 0;
  if (Table == nullptr || EFI_ERROR(FindPrimaryRecord(Table, &Index))) {
    return nullptr;
  }
  return &Table->Records[Index];
}

// The component-name protocol of the driver image Agent, the newer one first.
EFI_COMPONENT_NAME2_PROTOCOL *ComponentNameOf(EFI_HANDLE Agent) {
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Agent, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Interface)) && Interface != nullptr) {
    return static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  }
  if (!EFI_ERROR(gBS->HandleProtocol(Agent, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Interface)) && Interface != nullptr) {
    return static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
  }
  return nullptr;
}

// Asks every driver that has something of the primary's handle open BY_DRIVER for its name or
// the controller's; the last answer in handle, protocol and entry order wins.
VOID GetPrimaryName(BOOLEAN ControllerName, CHAR16 **Name) {
  const GfxDeviceRecord *Primary = PrimaryRecord();
  if (Primary == nullptr) {
    TRACE_FAILURE("FindPrimaryForName", EFI_NOT_FOUND);
    return;
  }
  const EFI_HANDLE Controller = reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Primary->Handle));
  UINTN HandleCount = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateAllHandles", Status);
    return;
  }
  for (UINTN H = 0; H < HandleCount; H++) {
    UINTN ProtocolCount = 0;
    PoolPtr<EFI_GUID *> Protocols;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handles[H], Protocols.out(), &ProtocolCount))) {
      continue;
    }
    for (UINTN P = 0; P < ProtocolCount; P++) {
      UINTN EntryCount = 0;
      PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
      if (EFI_ERROR(gBS->OpenProtocolInformation(Handles[H], Protocols[P], Entries.out(), &EntryCount))) {
        continue;
      }
      for (UINTN E = 0; E < EntryCount; E++) {
        const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry = Entries[E];
        if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0 || Entry.ControllerHandle != Controller) {
          continue;
        }
        EFI_COMPONENT_NAME2_PROTOCOL *Names = ComponentNameOf(Entry.AgentHandle);
        if (Names == nullptr) {
          continue;
        }
        CHAR16 *Answer = nullptr;
        Status = ControllerName ? Names->GetControllerName(Names, Entry.ControllerHandle, nullptr,
                                                           Names->SupportedLanguages, &Answer)
                                : Names->GetDriverName(Names, Names->SupportedLanguages, &Answer);
        if (!EFI_ERROR(Status)) {
          *Name = Answer;
        }
      }
    }
  }
}

} // namespace

VOID GetPrimaryDriverName(CHAR16 **Name) { GetPrimaryName(FALSE, Name); }
VOID GetPrimaryControllerName(CHAR16 **Name) { GetPrimaryName(TRUE, Name); }

VOID ReadRomVersionText(CHAR16 *Text) {
  const GfxDeviceRecord *Primary = PrimaryRecord();
  if (Primary == nullptr || Primary->RomImage == 0) {
    TRACE_FAILURE("FindPrimaryRom", EFI_NOT_FOUND);
    return;
  }
  const UINT16 VendorId = Primary->VendorId;
  const CHAR16 *Prefix = PrefixOf(VendorId);
  if (Prefix == nullptr) {
    TRACE_FAILURE("RomVendorUnknown", EFI_UNSUPPORTED);
    return;
  }
  PutText(Text, 0, Prefix);
  const UINT8 *Rom = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Primary->RomImage));
  const UINT64 RomSize = Primary->RomSize;
  for (const RomMarkerRule &Rule : RomMarkerRules) {
    UINT64 Match = 0;
    if (Rule.VendorId != VendorId || !FindMarker(Rom, RomSize, Rule.Marker, &Match)) {
      continue;
    }
    // Bytes go in as they are; a zero byte ends the text since the buffer is zero-filled.
    for (UINT64 Index = 0; Index < Rule.Bytes && Match + Rule.Skip + Index < RomSize; Index++) {
      Text[Rule.Position + Index] = Rom[Match + Rule.Skip + Index];
    }
    return;
  }
}

VOID EFIAPI BuildVbiosVersionString(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  ReportProgress(DisplayProgressStart(STEP_BUILD_VBIOS_VERSION_STRING));
  if (PoolPtr<CHAR16> Text = AllocateZeroed<CHAR16>(VBIOS_TEXT_CHARS + 1)) {
    const UINT8 BootMode = PlatformBootMode();
    if (BootMode == PLATFORM_BOOT_MODE_LEGACY) {
      ReadRomVersionText(Text.get());
    } else if (BootMode == PLATFORM_BOOT_MODE_UEFI) {
      if (const GfxDeviceRecord *Primary = PrimaryRecord()) {
        CHAR16 *Name = nullptr;
        UINTN Position = 0;
        if (Primary->VendorId == VENDOR_NVIDIA) {
          PutText(Text.get(), 0, PrefixOf(VENDOR_NVIDIA));
          Position = StrLen(Text.get());
          GetPrimaryControllerName(&Name);
        } else {
          GetPrimaryDriverName(&Name);
        }
        if (Name != nullptr) {
          PutText(Text.get(), Position, Name);
        }
      }
    }
    if (auto *Info = LocateService<PLATFORM_INFO_STRING_PROTOCOL>()) {
      (VOID) Info->SetInfoString(PLATFORM_INFO_VBIOS_VERSION, Text.get());
    }
  } else {
    TRACE_FAILURE("AllocateVbiosText", EFI_OUT_OF_RESOURCES);
  }
  (VOID) gBS->CloseEvent(Event);
  ReportProgress(DisplayProgressEnd(STEP_BUILD_VBIOS_VERSION_STRING));
}
