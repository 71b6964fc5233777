// What the files of DisplayCheckDxe share: the driver-wide state, the wiring helpers, the
// status-code convention, the inventory readers and every handler the entry point arms.
// Included only by display_check/ sources and their tests.
//
// Module state lives in IMAGE_STATE(DisplayCheck) globals (IMAGE_STATE_REGISTER(DisplayCheck)
// in each file that holds some), so a test that loads the image again starts from scratch.
#pragma once

#include "DisplayCheck.h"
#include "platform/pi/StatusCode.h"
#include "platform/services/DisplayPlatformServices.h"
#include "platform/uefi/Hii.h"
#include "platform/uefi/PciIo.h"

// =============================================================================================
// Entry wiring and driver-wide state (DisplayCheckEntry.cpp, DisplayCheckState.cpp)

// The driver's own package list; null until added.
extern EFI_HII_HANDLE DisplayStringPackage;
// The boot-flow member the wrapper replaced; null until wrapped.
extern BOOT_FLOW_DISPLAY_STEP SavedBootFlowStep;
// The inventory every reader sees through GFX_DEVICE_TABLE_PROTOCOL.
extern GfxDeviceTable DisplayGfxTable;

// A notify-signal event at TPL_CALLBACK running Notify with Context for every later installation
// of Protocol. Registration, when given, receives the registration key. Instances installed
// before the call never run Notify. The first failing status.
[[nodiscard]] EFI_STATUS WatchProtocol(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                       VOID **Registration);
// Installs a null interface under Guid on a new handle and uninstalls it at once: every listener
// on Guid runs. Results are ignored.
VOID SignalNamedEvent(const EFI_GUID *Guid);
// Notify function on BOOT_FLOW_PROTOCOL: wraps its display step so the inventory runs first.
VOID EFIAPI HookBootFlow(EFI_EVENT Event, VOID *Context);

// Data of PLATFORM_BOOT_CONFIG_HOB, null when the HOB is absent or too short to hold the boot
// mode; and the boot mode itself, 0 (legacy) when the HOB is absent.
const UINT8 *FindPlatformBootConfig();
UINT8 PlatformBootMode();

// =============================================================================================
// Status codes (StatusReport.cpp). Handlers report 0xF0F083nn when they start and 0xF0F093nn
// when they end; the caller ID is the driver's file GUID.
inline constexpr EFI_STATUS_CODE_VALUE DisplayProgressStart(UINT8 Step) { return 0xF0F08300u | Step; }
inline constexpr EFI_STATUS_CODE_VALUE DisplayProgressEnd(UINT8 Step) { return 0xF0F09300u | Step; }

inline constexpr UINT8 STEP_BUILD_GFX_TABLE = 0x05;
inline constexpr UINT8 STEP_GFX_TABLE_SMM_MESSAGE = 0x03;
inline constexpr UINT8 STEP_SET_PRIMARY_CONSOLE = 0x07;
inline constexpr UINT8 STEP_PUBLISH_GFX_NVS_AREA = 0x08;
inline constexpr UINT8 STEP_LOAD_PLATFORM_GOP_DRIVER = 0x09;
inline constexpr UINT8 STEP_INSTALL_GOP_POLICY = 0x0A;
inline constexpr UINT8 STEP_PREPARE_INTEL_VBT = 0x0B;
inline constexpr UINT8 STEP_BUILD_VBIOS_VERSION_STRING = 0x18;
inline constexpr UINT8 STEP_CHECK_VIDEO_CONTROLLER = 0x25;

// Sends one status code. Only progress and error types are sent; any other type, or no
// status-code service, gives EFI_UNSUPPORTED. The service is looked up until found, then kept.
EFI_STATUS ReportDisplayStatus(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
VOID ReportProgress(EFI_STATUS_CODE_VALUE Value);

// =============================================================================================
// The graphics inventory (GfxDeviceTable.cpp and the files beside it)

// PCI Express memory-mapped configuration space of segment 0.
inline constexpr UINT64 PCI_EXPRESS_BASE_ADDRESS = 0xF0000000;
inline constexpr UINT64 PciExpressAddress(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register = 0) {
  return PCI_EXPRESS_BASE_ADDRESS + (Bus << 20) + ((Device & 0x1F) << 15) + ((Function & 7) << 12) + Register;
}

// Takes the inventory into DisplayGfxTable, publishes it, signals GFX_TABLE_READY, updates the NVS
// area, sends it to the SMM handler and arms SetPrimaryConsole and SetPciCommandAtReadyToBoot.
// The status of arming SetPrimaryConsole, or the first event failure.
EFI_STATUS BuildGfxDeviceTable();
// The first present record marked primary / at Location Key. EFI_INVALID_PARAMETER when none.
[[nodiscard]] EFI_STATUS FindPrimaryRecord(const GfxDeviceTable *Table, UINTN *Index);
[[nodiscard]] EFI_STATUS FindRecordByLocation(const GfxDeviceTable *Table, UINT8 Key, UINTN *Index);

// What an option ROM holds: the last legacy (code type 0) and EFI (code type 3) image found.
struct OptionRomContents {
  BOOLEAN HasLegacyImage;
  UINT64 LegacyImageSize;
  BOOLEAN HasEfiImage;
  UINT64 EfiImageSize;
};
// Walks the images of a ROM of RomSize bytes; nothing outside the ROM is ever read.
OptionRomContents WalkOptionRom(const UINT8 *Rom, UINT64 RomSize);

// Sends the table's address and the GFX_SMM_PARAM_HOB words to the SMM handler through a buffer of
// the SMM communication region; no buffer, no message.
VOID SendGfxTableToSmm(const GfxDeviceTable &Table);

// End-of-DXE: ConOut becomes the primary display. ReadyToBoot: PCI command registers.
VOID EFIAPI SetPrimaryConsole(EFI_EVENT Event, VOID *Context);
VOID EFIAPI SetPciCommandAtReadyToBoot(EFI_EVENT Event, VOID *Context);

// =============================================================================================
// Video checks and message texts (VideoChecks.cpp, VideoMessages.cpp)

VOID EFIAPI CheckVideoController(EFI_EVENT Event, VOID *Context);
VOID EFIAPI CheckPrimaryDriver(EFI_EVENT Event, VOID *Context);
// Kinds 1-6; any other kind reports nothing.
VOID ReportVideoError(UINT8 Kind);
// The member of VIDEO_MESSAGE_TEXT_PROTOCOL.
EFI_STATUS EFIAPI GetMessageText(UINT32 Code, const CHAR8 *Language, CHAR16 **Title, CHAR16 **Message, CHAR16 **Footer);
// String StringId of the driver's package list in Language (else the PlatformLang best match,
// else the list's first language), as a new pool string; null when it cannot be read.
CHAR16 *GetDriverString(EFI_STRING_ID StringId, const CHAR8 *Language);

// =============================================================================================
// display-b: VBIOS version string, VBT and GOP policy, graphics-driver loading, NVS area,
// boot-phase hook, video memory warning. The entry point calls these by these signatures.
// ---- display-b fills in below (keep the names; add your own declarations here) ----
VOID EFIAPI RegisterVideoMemoryCheck(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PublishGfxNvsArea(EFI_EVENT Event, VOID *Context);
VOID EFIAPI LoadPlatformGopDriver(EFI_EVENT Event, VOID *Context);
EFI_STATUS InstallGopPolicy();
VOID EFIAPI BuildVbiosVersionString(EFI_EVENT Event, VOID *Context);
VOID EFIAPI RegisterBootPhaseHook(EFI_EVENT Event, VOID *Context);
VOID EFIAPI CaptureBootPhaseState(EFI_EVENT Event, VOID *Context);

// VBIOS version string (VbiosVersion.cpp). The text buffer holds 119 characters and a terminator.
VOID ReadRomVersionText(CHAR16 *Text);
// The name the primary display's managing driver gives itself / the primary controller; Name is
// the driver's own string (never freed) and stays as it was when nobody answers.
VOID GetPrimaryDriverName(CHAR16 **Name);
VOID GetPrimaryControllerName(CHAR16 **Name);

// Intel VBT and GOP policy (IntelVbt.cpp, GopPolicy.cpp, GraphicsConfigBlock.cpp).
UINT8 ReadBoardIdByte();
UINT8 GetBoardClass(); // 0..15
// Reads this board's table from the driver's firmware volume and publishes address and size.
[[nodiscard]] EFI_STATUS LoadIntelVbt();
VOID EFIAPI PrepareIntelVbt(EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI GetVbtLocation(EFI_PHYSICAL_ADDRESS *VbtAddress, UINT32 *VbtSize);
// The two variables, exactly 8 and 4 bytes; anything else counts as unreadable.
[[nodiscard]] EFI_STATUS ReadVbtAddressVariable(EFI_PHYSICAL_ADDRESS *Address);
[[nodiscard]] EFI_STATUS ReadVbtSizeVariable(UINT32 *Size);
// The block named Guid in a configuration-block table; only a block that lies wholly inside the
// table's total size is found. EFI_NOT_FOUND otherwise.
struct CONFIG_BLOCK_HEADER;
[[nodiscard]] EFI_STATUS FindConfigBlock(const VOID *Table, const EFI_GUID *Guid, CONFIG_BLOCK_HEADER **Block);
VOID UpdateGraphicsConfigBlock();
VOID EFIAPI CopyGopVersion(EFI_EVENT Event, VOID *Context);

// GOP driver loading and the boot-phase hook (GopDriverLoad.cpp, BootPhaseHook.cpp).
[[nodiscard]] EFI_STATUS LoadFirmwareDriver(const EFI_GUID *FileGuid);
EFI_STATUS EFIAPI BootPhaseVideoHook(UINT32 Phase);

// Video memory warning (VideoMemoryWarning.cpp).
CHAR16 *ReadVideoMemoryStorage(); // new pool string or null
EFI_STATUS EFIAPI CheckVideoMemorySize(UINT16 QuestionId);
// ---- display-b ends ----
