// The display scenarios: DisplayCheckDxe over OVMF's own PCI bus driver and HII database. The
// runner plays the platform: it installs a boot-flow service whose display step the driver wraps,
// calls that step, and reads the inventory back byte for byte against what the firmware's PCI I/O
// instances say of QEMU's display controllers; it asks the message service for texts in three
// languages and drives End-of-DXE and ReadyToBoot.
//
// OVMF has no PCD entries for the platform tokens the driver reads and writes, and its PCD driver
// does not survive an unknown token; the runner declares them first, as a platform would.
#include "BootMoments.h"
#include "DisplayChecks.h"
#include "ImageLoader.h"
#include "RunnerVolume.h"
#include "Scenario.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/lib/Io.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/pi/Pcd.h"
#include "platform/services/DisplayCheckServices.h"
#include "platform/services/DisplayPlatformServices.h"
#include "platform/uefi/PciIo.h"

namespace {

// ---- platform tokens ------------------------------------------------------------------------
struct DisplayTokens {
  BOOLEAN Declared;
  UINT16 VendorParameter;
  UINT32 VendorParameterWrites;
};
// VendorParameter starts at 0 and the driver is expected to write 0, so only the write count can
// tell a write from none. CheckConOutIsPrimary reads both.
constinit DisplayTokens mTokens = {FALSE, 0, 0};
// The Firmware tables keep the original function pointers for calls that are passed on. The
// Platform tables are the ones installed: the protocol database keeps their address, so they must
// have static storage.
constinit PCD_PROTOCOL mFirmwareByNumber = {};
constinit PCD_PROTOCOL mPlatformByNumber = {};
constinit EFI_PCD_PROTOCOL mFirmwareBySpace = {};
constinit EFI_PCD_PROTOCOL mPlatformBySpace = {};

// Space and number must both match, since another token space may use the same number for
// something else. A null space is left to the firmware.
BOOLEAN IsPlatformToken(const EFI_GUID *Guid, UINTN Token) {
  return Guid != nullptr && CompareGuid(Guid, &PLATFORM_PCD_TOKEN_SPACE_GUID) &&
         (Token == PLATFORM_GPU_ID_TOKEN || Token == PLATFORM_GPU_FLAG_TOKEN);
}
// The platform has no GPU of its own here: the ID matches no card, the flag is off.
UINT32 EFIAPI PlatformGet32(const EFI_GUID *Guid, UINTN Token) {
  return IsPlatformToken(Guid, Token) ? 0 : mFirmwareBySpace.Get32(Guid, Token);
}
UINT8 EFIAPI PlatformGet8(const EFI_GUID *Guid, UINTN Token) {
  return IsPlatformToken(Guid, Token) ? 0 : mFirmwareBySpace.Get8(Guid, Token);
}
// This call carries no token space, so the number alone decides.
UINT16 EFIAPI PlatformGet16ByNumber(UINTN Token) {
  return Token == GFX_VENDOR_PARAMETER_TOKEN ? mTokens.VendorParameter : mFirmwareByNumber.Get16(Token);
}
// Writes to the vendor parameter stay in mTokens and never reach the firmware, which has no entry
// for it. Each one counts, even when the value does not change.
EFI_STATUS EFIAPI PlatformSet16ByNumber(UINTN Token, UINT16 Value) {
  if (Token != GFX_VENDOR_PARAMETER_TOKEN) {
    return mFirmwareByNumber.Set16(Token, Value);
  }
  mTokens.VendorParameter = Value;
  mTokens.VendorParameterWrites++;
  return EFI_SUCCESS;
}

// The vendor parameter is listed at the end of the default space's walk, as a platform declaring
// it would list it: the driver sets the token only once its walk finds it.
EFI_STATUS EFIAPI PlatformGetNextTokenByNumber(const EFI_GUID *Guid, UINTN *Token) {
  // Walks through a named space, and calls without a token to advance, get the firmware's own
  // answer.
  if (Guid != nullptr || Token == nullptr) {
    return mFirmwareByNumber.GetNextToken(Guid, Token);
  }
  // The vendor parameter is the last token, so the one after it is 0, the end of the walk. This
  // must be settled before the call below, because the firmware does not know the token.
  if (*Token == GFX_VENDOR_PARAMETER_TOKEN) {
    *Token = 0;
    return EFI_SUCCESS;
  }
  // The firmware's own walk ends with token 0 or, in OVMF's by-number protocol, with EFI_NOT_FOUND.
  EFI_STATUS Status = mFirmwareByNumber.GetNextToken(Guid, Token);
  // Both ways of ending become one more token: a walk whose last firmware token is followed by 0
  // or EFI_NOT_FOUND gives the vendor parameter next, and 0 on the call after that. An empty
  // firmware space gives the vendor parameter at once. Other errors pass through unchanged.
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && *Token == 0)) {
    *Token = GFX_VENDOR_PARAMETER_TOKEN;
    return EFI_SUCCESS;
  }
  return Status;
}

// Installs nothing: it fills Firmware and Platform with copies of the current interface, so
// members the caller does not patch still lead to the firmware. The copies are made only if the
// interface is also found on a handle, which Reinstall will need. On failure both are left
// untouched.
template <typename T> EFI_STATUS ReplaceProtocol(const EFI_GUID *Guid, T *Firmware, T *Platform) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Guid, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  Status = gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Candidate = nullptr;
    // Several handles may carry the protocol; only the one whose interface LocateProtocol returned
    // is wanted, because that is the instance other callers get.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], Guid, &Candidate)) && Candidate == Interface) {
      *Firmware = *static_cast<T *>(Interface);
      *Platform = *Firmware;
      return EFI_SUCCESS; // the caller patches Platform, then reinstalls
    }
  }
  return EFI_NOT_FOUND;
}

// Swaps the interface on the handle that holds it. ReinstallProtocolInterface needs that handle
// and the old pointer, so both are looked up again here. Code that located the protocol earlier
// keeps the old pointer, so the swap has to come before the driver starts.
EFI_STATUS Reinstall(const EFI_GUID *Guid, VOID *Platform) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  Status = gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Candidate = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], Guid, &Candidate)) && Candidate == Interface) {
      return gBS->ReinstallProtocolInterface(Handles[Index], Guid, Interface, Platform);
    }
  }
  return EFI_NOT_FOUND;
}

// Must run only once per boot. A second run would copy the patched tables as the firmware's, and
// the functions above would then pass calls on to themselves without end. Each firmware table is
// filled before its replacement goes live, since the replacements call through it.
VOID CheckDisplayTokensDeclared(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  EFI_STATUS Status = ReplaceProtocol(&PCD_PROTOCOL_GUID, &mFirmwareByNumber, &mPlatformByNumber);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the firmware's PCD_PROTOCOL", Status);
    return;
  }
  mPlatformByNumber.Get16 = PlatformGet16ByNumber;
  mPlatformByNumber.Set16 = PlatformSet16ByNumber;
  mPlatformByNumber.GetNextToken = PlatformGetNextTokenByNumber;
  if (Status = Reinstall(&PCD_PROTOCOL_GUID, &mPlatformByNumber); EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reinstalling PCD_PROTOCOL", Status);
    return;
  }
  Status = ReplaceProtocol(&EFI_PCD_PROTOCOL_GUID, &mFirmwareBySpace, &mPlatformBySpace);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the firmware's EFI_PCD_PROTOCOL", Status);
    return;
  }
  // Only the two reads by space are replaced; every other member of this table remains the
  // firmware's.
  mPlatformBySpace.Get32 = PlatformGet32;
  mPlatformBySpace.Get8 = PlatformGet8;
  if (Status = Reinstall(&EFI_PCD_PROTOCOL_GUID, &mPlatformBySpace); EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reinstalling EFI_PCD_PROTOCOL", Status);
    return;
  }
  mTokens.Declared = TRUE;
}

// ---- the platform's boot-flow service ---------------------------------------------------------
// The step answers a warning nobody else would, so that its passing through the wrapper shows.
constexpr EFI_STATUS DISPLAY_STEP_ANSWER = EFI_WARN_STALE_DATA;
// Counted so that a wrapper that drops the platform's step, or runs it twice, is caught.
constinit UINT32 mDisplayStepCalls = 0;
// The driver changes DisplayStep inside this very object, so the checks see the wrapper by reading
// the member back.
constinit BOOT_FLOW_PROTOCOL mBootFlow = {};

EFI_STATUS EFIAPI RunnerDisplayStep() {
  mDisplayStepCalls++;
  return DISPLAY_STEP_ANSWER;
}

// The driver must have started already. DisplayStep is read as soon as the install call returns,
// so the wrapping has to happen within that call, before anyone could run the bare step.
VOID CheckBootFlowWrapped(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  mBootFlow.DisplayStep = RunnerDisplayStep;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &BOOT_FLOW_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mBootFlow);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"installing the boot-flow service", Status);
  } else if (mBootFlow.DisplayStep == RunnerDisplayStep) {
    Fail(Outcome, u"the display step at 0x148 was not wrapped");
  }
}

// Calls through the member, so the wrapper runs first and must reach RunnerDisplayStep exactly
// once. The pointer is null only when CheckBootFlowWrapped has not run.
VOID CheckDisplayStepRuns(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  if (mBootFlow.DisplayStep == nullptr) {
    Fail(Outcome, u"no boot-flow service");
    return;
  }
  EFI_STATUS Status = mBootFlow.DisplayStep();
  VOID *Table = nullptr;
  // The whole value is compared, because EFI_ERROR is false for a warning and would not show that
  // it got lost on the way.
  if (Status != DISPLAY_STEP_ANSWER) {
    Fail(Outcome, u"the step answered 0x%lx, the platform's step 0x%lx", Status, DISPLAY_STEP_ANSWER);
  } else if (mDisplayStepCalls != 1) {
    Fail(Outcome, u"the platform's step ran %u times", mDisplayStepCalls);
  } else if (EFI_ERROR(gBS->LocateProtocol(&GFX_DEVICE_TABLE_PROTOCOL_GUID, nullptr, &Table)) || Table == nullptr) {
    Fail(Outcome, u"no GFX_DEVICE_TABLE_PROTOCOL after the step");
  }
}

// ---- the inventory, against the firmware's own PCI I/O ----------------------------------------
struct ExpectedController {
  UINT8 Bus, Device, Function;
  UINT8 Primary;
  // Expected at byte 38 of the record. On an Intel host a value of 0 also means that the record
  // names no root device.
  UINT8 Location;
  UINT8 PciNodes; // in the device path the firmware gave
  // When TRUE, the PCI I/O instance must no longer offer a ROM and the record's ROM address and
  // size must be zero.
  BOOLEAN RomHidden;
};

struct InventoryExpectation {
  const ExpectedController *Controllers;
  // Table records from this index on must be all zero.
  UINTN Count;
};

// What run-ovmf read from the host's copy of the VGA BIOS: the legacy image's length.
EFI_STATUS ReadExpectedLegacySize(const RunnerContext &Context, UINT64 *Size) {
  VolumeFile Text;
  EFI_STATUS Status = ReadRunnerFile(Context, u"\\display-expected.txt", &Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Takes the decimal digits at the start of the file and stops at the first other character, so
  // "65536" and a line end give 65536. A file that is empty or starts with something else gives 0,
  // which is reported as EFI_NOT_FOUND rather than used as an expected size.
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Text.Size && Text.Data[Index] >= '0' && Text.Data[Index] <= '9'; Index++) {
    Value = Value * 10 + (Text.Data[Index] - '0');
  }
  *Size = Value;
  return Value == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

struct FirmwareFunction {
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  EFI_DEVICE_PATH_PROTOCOL *Path;
};

// Finds the function by bus, device and function; the segment is read but not compared. Handles
// that do not answer are skipped, and Found is written only on TRUE. Its Path may be null if the
// handle has no device path.
BOOLEAN FindFunction(UINT8 Bus, UINT8 Device, UINT8 Function, FirmwareFunction *Found) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out()))) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    UINTN S = 0, B = 0, D = 0, F = 0;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(&PciIo))) ||
        EFI_ERROR(PciIo->GetLocation(PciIo, &S, &B, &D, &F)) || B != Bus || D != Device || F != Function) {
      continue;
    }
    *Found = {Handles[Index], PciIo, DevicePathFromHandle(Handles[Index])};
    return TRUE;
  }
  return FALSE;
}

// First receives the PCI node nearest the root, which is the root port for a card behind one and
// the controller itself for an onboard one. A card at 1:0.0 behind 00:1C.0 gives a count of 2 and
// a First with device 0x1C. A null path gives 0 and a null First.
UINTN CountPciNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, const PCI_DEVICE_PATH **First) {
  UINTN Count = 0;
  *First = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == HARDWARE_DEVICE_PATH && DevicePathSubType(Node) == HW_PCI_DP) {
      if (*First == nullptr) {
        *First = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
      }
      Count++;
    }
  }
  return Count;
}

// Writes the value low byte first, one byte at a time, because many record fields lie at unaligned
// offsets. A Value of 0x1234 with Width 2 is stored as 34 12.
VOID Put(UINT8 *Record, UINTN Offset, UINT64 Value, UINTN Width) {
  for (UINTN Index = 0; Index < Width; Index++) {
    Record[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

// The record the driver must have written for one controller, field by field at the offsets the
// table's readers use. Host kind from the configuration window as the driver reads it.
BOOLEAN BuildExpectedRecord(const ExpectedController &Want, const FirmwareFunction &Firmware, BOOLEAN IntelHost,
                            UINT64 LegacySize, UINT8 *Record, CheckOutcome *Outcome) {
  UINT8 Header[64] = {};
  // Sixteen 32-bit reads from offset 0 fill the 64-byte header.
  if (EFI_ERROR(Firmware.PciIo->Pci.Read(Firmware.PciIo, EfiPciIoWidthUint32, 0, 16, Header))) {
    Fail(Outcome, u"reading %u:%u.%u", Want.Bus, Want.Device, Want.Function);
    return FALSE;
  }
  const PCI_DEVICE_PATH *First = nullptr;
  UINTN Nodes = CountPciNodes(Firmware.Path, &First);
  // A different count means that the machine is not wired as the scenario describes, so comparing
  // the record would tell nothing. The test also ensures that First can be used below.
  if (Nodes != Want.PciNodes || First == nullptr) {
    Fail(Outcome, u"%u:%u.%u has %u PCI nodes, the scenario expects %u", Want.Bus, Want.Device, Want.Function,
         static_cast<UINT32>(Nodes), Want.PciNodes);
    return FALSE;
  }
  // Bytes that nothing below fills, such as 9 to 13, 39 to 41 and 109 to 120, are thereby expected
  // to be zero in the driver's record.
  ZeroMem(Record, 122);
  Put(Record, 0, 1, 1);
  Put(Record, 1, Want.Primary, 1);
  CopyMem(Record + 2, Header, 4); // vendor and device ID
  Put(Record, 6, Want.Bus, 1);
  Put(Record, 7, Want.Device, 1);
  Put(Record, 8, Want.Function, 1);
  Put(Record, 14, reinterpret_cast<UINTN>(Firmware.Handle), 8);
  // Address and size come straight from the PCI I/O instance, so the record must point at the
  // firmware's own ROM image and not at a copy.
  if (!Want.RomHidden) {
    Put(Record, 22, reinterpret_cast<UINTN>(Firmware.PciIo->RomImage), 8);
    Put(Record, 30, Firmware.PciIo->RomSize, 8);
  } else if (Firmware.PciIo->RomImage != nullptr || Firmware.PciIo->RomSize != 0) {
    Fail(Outcome, u"the PCI I/O of %u:%u.%u still offers its ROM", Want.Bus, Want.Device, Want.Function);
    return FALSE;
  }
  Put(Record, 38, Want.Location, 1);
  // QEMU's display controllers are vendor 0x1234: no vendor settings.
  UINT8 RootDevice = 0xFF, RootFunction = 0xFF;
  // A controller with Location 0 on an Intel host keeps 0xFF for both root numbers, and its
  // address at 52 stays zero. Otherwise the first PCI node of the path supplies them.
  if (!IntelHost || Want.Location != 0) {
    RootDevice = First->Device;
    RootFunction = First->Function;
  }
  Put(Record, 42, 0xFF, 8); // the numbered root ports' index is read only on an Intel host
  Put(Record, 50, RootDevice, 1);
  Put(Record, 51, RootFunction, 1);
  if (RootDevice != 0xFF) {
    // The root device's configuration space in the memory-mapped window at 0xF0000000, on bus 0:
    // the device is shifted by 15 and the function by 12. Root port 1C.0 gives 0xF00E0000.
    Put(Record, 52, 0xF0000000ull + (UINT64(RootDevice & 0x1F) << 15) + (UINT64(RootFunction & 7) << 12), 8);
  }
  // The controller's own configuration space, with the bus shifted by 20: 0:1.0 gives 0xF0008000
  // and 4:0.0 gives 0xF0400000.
  Put(Record, 60,
      0xF0000000ull + (UINT64(Want.Bus) << 20) + (UINT64(Want.Device) << 15) + (UINT64(Want.Function) << 12), 8);
  Put(Record, 68, reinterpret_cast<UINTN>(Firmware.PciIo), 8);
  Put(Record, 76, reinterpret_cast<UINTN>(Firmware.Path), 8);
  // The output node is the driver's own constant; its bytes are checked below, not its address.
  Put(Record, 100, 1, 1);
  // The same length is expected for every controller, including one whose ROM is hidden, because
  // they all carry the same VGA BIOS.
  Put(Record, 101, LegacySize, 8);
  Put(Record, 121, 0xFF, 1);
  return TRUE;
}

// Builds each expected record from what the firmware reports now and compares it with the table,
// so handles, ROM addresses and paths must be the very pointers the firmware holds. It stops at
// the first difference.
VOID CheckInventory(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  const auto *Expected = static_cast<const InventoryExpectation *>(Argument);
  GfxDeviceTable *Table = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&GFX_DEVICE_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Table))) ||
      Table == nullptr) {
    Fail(Outcome, u"no GFX_DEVICE_TABLE_PROTOCOL");
    return;
  }
  UINT64 LegacySize = 0;
  if (EFI_STATUS Status = ReadExpectedLegacySize(Context, &LegacySize); EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading \\display-expected.txt", Status);
    return;
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Table);
  // The first word of the window is the vendor ID of device 0:0.0, the host bridge; 0x8086 is
  // Intel. The table opens with two bytes of which exactly one is 1: the first for an Intel host,
  // the second for another.
  BOOLEAN IntelHost = MmioRead16(0xF0000000) == 0x8086;
  if (Bytes[0] != (IntelHost ? 1 : 0) || Bytes[1] != (IntelHost ? 0 : 1)) {
    Fail(Outcome, u"host bytes %u %u for a host bridge read as 0x%x", Bytes[0], Bytes[1], MmioRead16(0xF0000000));
    return;
  }
  // Every slot is checked, not just the expected ones: beyond Count the expected record stays all
  // zero, so a controller listed in excess fails too.
  for (UINTN Index = 0; Index < GFX_DEVICE_RECORD_COUNT; Index++) {
    // Records follow the two host bytes without padding, 122 bytes apart: record 2 starts at byte
    // 246.
    const UINT8 *Actual = Bytes + 2 + 122 * Index;
    UINT8 Record[122] = {};
    if (Index < Expected->Count) {
      const ExpectedController &Want = Expected->Controllers[Index];
      FirmwareFunction Firmware = {};
      if (!FindFunction(Want.Bus, Want.Device, Want.Function, &Firmware)) {
        Fail(Outcome, u"the firmware has no PCI I/O for %u:%u.%u", Want.Bus, Want.Device, Want.Function);
        return;
      }
      if (!BuildExpectedRecord(Want, Firmware, IntelHost, LegacySize, Record, Outcome)) {
        return;
      }
      // The node's address is known only to the driver, so the bytes it points to are checked,
      // after a test for null. The address is then copied into the expected record so that the
      // byte comparison below accepts it.
      UINT64 OutputNode = ReadUnaligned64(Actual + 84);
      if (OutputNode == 0 || CompareMem(reinterpret_cast<const VOID *>(OutputNode), OUTPUT_NODE_PATH, 12) != 0) {
        Fail(Outcome, u"record %u: the output node is not the display's _ADR node", static_cast<UINT32>(Index));
        return;
      }
      Put(Record, 84, OutputNode, 8);
    }
    for (UINTN Offset = 0; Offset < 122; Offset++) {
      if (Actual[Offset] != Record[Offset]) {
        Fail(Outcome, u"record %u byte %u is 0x%02x, expected 0x%02x", static_cast<UINT32>(Index),
             static_cast<UINT32>(Offset), Actual[Offset], Record[Offset]);
        return;
      }
    }
  }
}

// ---- texts from the firmware's HII database ---------------------------------------------------
struct ExpectedText {
  const CHAR8 *Language;
  const CHAR16 *Title;
  const CHAR16 *Footer;
};
constexpr ExpectedText TEXTS[] = {
    {"en-US", u"TCEQ 3.3 Error - 83F1", u"HALT"},
    {"fr-FR", u"TCEQ 3.3 Erreur - 83F1", u"ARRÊT"},
    {"ja-JA", u"TCEQ 3.3 エラー - 83F1", u"停止"},
};

} // namespace

// Title and footer must match exactly, while the message only has to be there. The texts are
// released at the end of each round, before the next language is asked for.
VOID CheckMessageTexts(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  VIDEO_MESSAGE_TEXT_PROTOCOL *Service = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&VIDEO_MESSAGE_TEXT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Service))) ||
      Service == nullptr) {
    Fail(Outcome, u"no VIDEO_MESSAGE_TEXT_PROTOCOL");
    return;
  }
  for (const ExpectedText &Want : TEXTS) {
    PoolPtr<CHAR16> Title, Message, Footer;
    EFI_STATUS Status =
        Service->GetMessageText(VIDEO_ERROR_NO_CONTROLLER, Want.Language, Title.out(), Message.out(), Footer.out());
    if (EFI_ERROR(Status) || !Title || !Message || !Footer) {
      Fail(Outcome, u"%a: status 0x%lx", Want.Language, Status);
      return;
    }
    if (StrCmp(Title.get(), Want.Title) != 0 || StrCmp(Footer.get(), Want.Footer) != 0) {
      Fail(Outcome, u"%a: title '%s', footer '%s'", Want.Language, Title.get(), Footer.get());
      return;
    }
  }
}

namespace {

// ---- End-of-DXE and ReadyToBoot -----------------------------------------------------------------
VOID CheckConOutIsPrimary(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  FirmwareFunction Primary = {};
  if (!FindFunction(0, 1, 0, &Primary) || Primary.Path == nullptr) {
    Fail(Outcome, u"no device path for 0:1.0");
    return;
  }
  // Leaves out the 4-byte end node, which would otherwise end the path before the output node.
  UINTN PathSize = GetDevicePathSize(Primary.Path) - 4;
  UINT8 Value[256] = {};
  // A variable longer than the buffer comes back as EFI_BUFFER_TOO_SMALL and fails the step.
  UINTN Size = sizeof(Value);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(u"ConOut", &EFI_GLOBAL_VARIABLE, &Attributes, &Size, Value);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"GetVariable ConOut", Status);
  } else if (Size != PathSize + sizeof(OUTPUT_NODE_PATH) || CompareMem(Value, Primary.Path, PathSize) != 0 ||
             CompareMem(Value + PathSize, OUTPUT_NODE_PATH, sizeof(OUTPUT_NODE_PATH)) != 0) {
    Fail(Outcome, u"ConOut holds %u bytes that are not the VGA's path and the output node", static_cast<UINT32>(Size));
  } else if (Attributes != 7) {
    Fail(Outcome, u"ConOut attributes 0x%x", Attributes);
  } else if (mTokens.VendorParameterWrites != 1 || mTokens.VendorParameter != 0) {
    Fail(Outcome, u"the vendor parameter was set %u times to 0x%x", mTokens.VendorParameterWrites,
         mTokens.VendorParameter);
  }
}

struct CommandExpectation {
  UINT8 Bus, Device, Function;
  // Bits named in neither Set nor Clear are ignored.
  UINT16 Set;   // bits that must be set
  UINT16 Clear; // bits that must be clear
};
struct CommandExpectations {
  const CommandExpectation *Entries;
  UINTN Count;
};

VOID CheckCommandRegisters(const RunnerContext &, const VOID *Argument, CheckOutcome *Outcome) {
  const auto *Expected = static_cast<const CommandExpectations *>(Argument);
  for (UINTN Index = 0; Index < Expected->Count; Index++) {
    const CommandExpectation &Want = Expected->Entries[Index];
    FirmwareFunction Function = {};
    UINT16 Command = 0;
    if (!FindFunction(Want.Bus, Want.Device, Want.Function, &Function) ||
        EFI_ERROR(Function.PciIo->Pci.Read(Function.PciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &Command))) {
      Fail(Outcome, u"reading the command register of %u:%u.%u", Want.Bus, Want.Device, Want.Function);
      return;
    }
    // With Set 0x0006 and Clear 0x0001, a command of 0x0406 passes, 0x0007 fails on the clear bit
    // and 0x0002 fails on the missing set bit.
    if ((Command & Want.Set) != Want.Set || (Command & Want.Clear) != 0) {
      Fail(Outcome, u"%u:%u.%u command 0x%04x", Want.Bus, Want.Device, Want.Function, Command);
      return;
    }
  }
}

// ---- the scenarios ------------------------------------------------------------------------------
constexpr ExpectedController ONBOARD_ONLY[] = {{0, 1, 0, 1, 0x00, 1, FALSE}};
constexpr InventoryExpectation ONBOARD_INVENTORY = {ONBOARD_ONLY, ArrayCount(ONBOARD_ONLY)};
// Bits 0 to 2 are I/O decoding, memory decoding and bus mastering; the onboard controller needs
// all three.
constexpr CommandExpectation ONBOARD_COMMAND[] = {{0, 1, 0, 0x0007, 0}};
constexpr CommandExpectations ONBOARD_COMMANDS = {ONBOARD_COMMAND, ArrayCount(ONBOARD_COMMAND)};

// run-ovmf adds, in this order of buses: a card behind root port 00:1C.0 and one down a switch
// behind root port 00:1D.0, both QEMU secondary VGA functions with the VGA BIOS as their ROM.
constexpr ExpectedController WITH_ADD_INS[] = {
    {0, 1, 0, 1, 0x00, 1, FALSE},
    {1, 0, 0, 0, 0xFF, 2, FALSE},
    {4, 0, 0, 0, 0xEF, 4, TRUE},
};
// The array order is the order of the table's records. The card at 4:0.0 has four PCI nodes: the
// root port, the switch's upstream and downstream ports, and the card itself.
constexpr InventoryExpectation ADD_IN_INVENTORY = {WITH_ADD_INS, ArrayCount(WITH_ADD_INS)};
// The added cards must have memory decoding and bus mastering on but I/O decoding off, which
// leaves I/O to the primary controller.
constexpr CommandExpectation ADD_IN_COMMAND[] = {
    {0, 1, 0, 0x0007, 0}, {1, 0, 0, 0x0006, 0x0001}, {4, 0, 0, 0x0006, 0x0001}};
constexpr CommandExpectations ADD_IN_COMMANDS = {ADD_IN_COMMAND, ArrayCount(ADD_IN_COMMAND)};

// The order matters: tokens before the driver reads them, the driver before the service it wraps,
// the display step before the table is read, and each event before the check of its effects. The
// argument is an untyped pointer, so the compiler does not notice one that does not fit its check.
constexpr ScenarioStep DISPLAY_INVENTORY_SCENARIO[] = {
    {u"display_tokens_declared", CheckDisplayTokensDeclared, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"display_check_starts", CheckImageStarts, u"\\DisplayCheckDxe.efi"},
    {u"display_boot_flow_step_wrapped", CheckBootFlowWrapped, nullptr},
    {u"display_step_runs_inventory_then_platform", CheckDisplayStepRuns, nullptr},
    {u"display_table_matches_firmware_pci", CheckInventory, &ONBOARD_INVENTORY},
    {u"display_texts_in_three_languages", CheckMessageTexts, nullptr},
    {u"display_end_of_dxe_signals", CheckEventGroupSignals, &EFI_END_OF_DXE_EVENT_GROUP_GUID},
    {u"display_con_out_is_primary", CheckConOutIsPrimary, nullptr},
    {u"display_ready_to_boot_signals", CheckEventGroupSignals, &EFI_EVENT_GROUP_READY_TO_BOOT},
    {u"display_command_registers_set", CheckCommandRegisters, &ONBOARD_COMMANDS},
};

// The same start as above, but with the added cards' expectations and without the text, End-of-DXE
// and ConOut steps.
constexpr ScenarioStep DISPLAY_ADD_IN_SCENARIO[] = {
    {u"display_tokens_declared", CheckDisplayTokensDeclared, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"display_check_starts", CheckImageStarts, u"\\DisplayCheckDxe.efi"},
    {u"display_boot_flow_step_wrapped", CheckBootFlowWrapped, nullptr},
    {u"display_step_runs_inventory_then_platform", CheckDisplayStepRuns, nullptr},
    {u"display_table_matches_firmware_pci", CheckInventory, &ADD_IN_INVENTORY},
    {u"display_ready_to_boot_signals", CheckEventGroupSignals, &EFI_EVENT_GROUP_READY_TO_BOOT},
    {u"display_command_registers_set", CheckCommandRegisters, &ADD_IN_COMMANDS},
};

} // namespace

// The span refers to the constant array, which lasts as long as the image is loaded.
Span<const ScenarioStep> DisplayInventoryScenarioSteps() {
  return Span<const ScenarioStep>(DISPLAY_INVENTORY_SCENARIO);
}
Span<const ScenarioStep> DisplayAddInScenarioSteps() { return Span<const ScenarioStep>(DISPLAY_ADD_IN_SCENARIO); }
