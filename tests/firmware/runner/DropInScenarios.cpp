// The drop-in scenarios: each release image loaded into stock OVMF as an integrator first meets
// it, without the platform stand-in and with nothing declared for it, after the platform left
// every variable the three drivers read. The firmware must come through the image's entry, End-of-
// DXE and two ReadyToBoots sound, whatever those variables hold: no exception, no hang, no reset.
//
// Three sets of variables for each image: every byte of every variable set (the factory byte
// left clear, so each driver does all it can), the same with requests the recovery driver acts on
// (valid pending trigger, recovery needed, update asked), and every byte set, factory byte too.
// Each boot first walks OVMF's own PCD database the way the drivers do before setting a token.
#include "BootMoments.h"
#include "CheckReport.h"
#include "ImageLoader.h"
#include "PlatformPresets.h"
#include "platform/lib/Globals.h"
#include "platform/lib/PcdTokens.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/KxVariables.h"
#include "recovery/core/RecoveryVariables.h"

namespace {

template <UINTN N> struct ByteBlock { UINT8 Bytes[N]; };
template <UINTN N> constexpr ByteBlock<N> EveryByte(UINT8 Value) {
  ByteBlock<N> Block{};
  for (UINT8 &Byte : Block.Bytes) {
    Byte = Value;
  }
  return Block;
}
// Longer than any record the drivers read, so that each driver meets a variable larger than its
// record as well as a full one.
constexpr UINTN RECORD_BYTES = 64;
constexpr ByteBlock<RECORD_BYTES> ALL_SET = EveryByte<RECORD_BYTES>(0xFF);

constexpr UINTN FACTORY_FLAGS_SIZE = 32;
static_assert(FACTORY_CONFIG_FACTORY_BYTE < FACTORY_FLAGS_SIZE);
constexpr ByteBlock<FACTORY_FLAGS_SIZE> FactoryFlags(UINT8 FactoryByte) {
  ByteBlock<FACTORY_FLAGS_SIZE> Flags = EveryByte<FACTORY_FLAGS_SIZE>(0xFF);
  Flags.Bytes[FACTORY_CONFIG_FACTORY_BYTE] = FactoryByte;
  return Flags;
}
constexpr ByteBlock<FACTORY_FLAGS_SIZE> FACTORY_OFF = FactoryFlags(0);
constexpr ByteBlock<FACTORY_FLAGS_SIZE> FACTORY_ON = FactoryFlags(0xFF);

// A boot-failure recovery due, a recovery asked for and an update of the embedded device asked
// for, each in the one byte the recovery driver reads.
constexpr UINT8 PENDING_BOOT_FAILURE[] = {static_cast<UINT8>(TriggerBootFailure)};
constexpr UINT8 ASKED[] = {1};

// The USB policy's and the display check's variables, by the names the platform gives them.
constexpr const CHAR16 *USB_PORT_IMPLEMENTATION_NAME = u"ExUsbPortImplementation";
constexpr const CHAR16 *USB_PORT_CONFIG_NAME = u"ExUsbPortConfig";
constexpr const CHAR16 *USB_CONTROL_OPTIONS_NAME = u"KX_UsbControlOptions";
constexpr const CHAR16 *UMA_VIDEO_MEMORY_NAME = u"UmaVideoMemory";

constexpr VariablePreset Kx(const CHAR16 *Name) { return {Name, &KX_VARIABLE_GUID, ALL_SET.Bytes, RECORD_BYTES}; }
constexpr VariablePreset Recovery(const CHAR16 *Name, const UINT8 *Data, UINTN Size) {
  return {Name, &OS_RECOVERY_VARIABLE_GUID, Data, Size};
}
template <UINTN N> constexpr VariablePreset Factory(const ByteBlock<N> &Flags) {
  return {FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &FACTORY_CONFIG_VARIABLE_GUID, Flags.Bytes, N};
}

// What setup and the USB and video options leave, the same in every set.
constexpr VariablePreset SETUP_VARIABLES[] = {
    Kx(KX_VEX_VARIABLE_NAME),
    Kx(KX_SECURITY_OPTIONS_VARIABLE_NAME),
    Kx(u"KX_UefiBootOrder"),
    Kx(u"KX_LegacyBootOrder"),
    Kx(u"KX_BootOptions"),
    Kx(UMA_VIDEO_MEMORY_NAME),
    Kx(USB_PORT_IMPLEMENTATION_NAME),
    Kx(USB_PORT_CONFIG_NAME),
    Kx(USB_CONTROL_OPTIONS_NAME),
    {AED_FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &AED_FACTORY_CONFIG_VARIABLE_GUID, ALL_SET.Bytes, RECORD_BYTES},
    Recovery(OS_RECOVERY_STATUS_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
};
// The factory flags and the requests, which make the three sets.
constexpr VariablePreset ALL_SET_VARIABLES[] = {
    Factory(FACTORY_OFF),
    Recovery(OS_RECOVERY_NEEDED_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
    Recovery(OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
    Recovery(OS_RECOVERY_UPDATE_AED_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
};
constexpr VariablePreset PENDING_VARIABLES[] = {
    Factory(FACTORY_OFF),
    Recovery(OS_RECOVERY_NEEDED_VARIABLE_NAME, ASKED, sizeof(ASKED)),
    Recovery(OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, PENDING_BOOT_FAILURE, sizeof(PENDING_BOOT_FAILURE)),
    Recovery(OS_RECOVERY_UPDATE_AED_VARIABLE_NAME, ASKED, sizeof(ASKED)),
};
constexpr VariablePreset FACTORY_VARIABLES[] = {
    Factory(FACTORY_ON),
    Recovery(OS_RECOVERY_NEEDED_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
    Recovery(OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
    Recovery(OS_RECOVERY_UPDATE_AED_VARIABLE_NAME, ALL_SET.Bytes, RECORD_BYTES),
};

template <UINTN N> constexpr VariablePresets PresetList(const VariablePreset (&Entries)[N]) { return {Entries, N}; }
constexpr VariablePresets SETUP_PRESETS = PresetList(SETUP_VARIABLES);
constexpr VariablePresets ALL_SET_PRESETS = PresetList(ALL_SET_VARIABLES);
constexpr VariablePresets PENDING_PRESETS = PresetList(PENDING_VARIABLES);
constexpr VariablePresets FACTORY_PRESETS = PresetList(FACTORY_VARIABLES);

// Bounds for walking the firmware's own database; OVMF's holds a few spaces of a few tokens.
constexpr UINTN SPACE_WALK_LIMIT = 256;
constexpr UINTN TOKEN_WALK_LIMIT = 0x10000;

// OVMF's own PCD database walked as the drivers walk it before a set: every named token space to
// its end, and the last token of each found again by FindPcdToken. That the walk is safe and
// finds what the database holds is what makes skipping an undeclared token trustworthy.
VOID CheckFirmwarePcdWalk(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  EFI_STATUS Status = LocateService(&Pcd);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the firmware has no PCD protocol", Status);
    return;
  }
  UINTN Spaces = 0;
  UINTN Tokens = 0;
  const EFI_GUID *Space = nullptr;
  for (UINTN SpaceStep = 0; SpaceStep < SPACE_WALK_LIMIT; SpaceStep++) {
    if (EFI_ERROR(Pcd->GetNextTokenSpace(&Space)) || Space == nullptr) {
      break;
    }
    Spaces++;
    UINTN Token = 0;
    UINTN Last = 0;
    for (UINTN Step = 0; Step < TOKEN_WALK_LIMIT; Step++) {
      if (EFI_ERROR(Pcd->GetNextToken(Space, &Token)) || Token == 0) {
        break;
      }
      Last = Token;
      Tokens++;
    }
    if (Last != 0 && EFI_ERROR(Status = FindPcdToken(Pcd->GetNextToken, Space, Last))) {
      FailStatus(Outcome, u"a token the walk listed is not found again", Status);
      return;
    }
  }
  // The default space, as the by-number protocol's callers walk it.
  UINTN DefaultTokens = 0;
  UINTN Token = 0;
  UINTN Last = 0;
  for (UINTN Step = 0; Step < TOKEN_WALK_LIMIT; Step++) {
    if (EFI_ERROR(Pcd->GetNextToken(nullptr, &Token)) || Token == 0) {
      break;
    }
    Last = Token;
    DefaultTokens++;
  }
  if (Last != 0 && EFI_ERROR(Status = FindPcdToken(Pcd->GetNextToken, nullptr, Last))) {
    FailStatus(Outcome, u"a default-space token the walk listed is not found again", Status);
    return;
  }
  // A space the firmware does not hold, as the recovery driver's is in OVMF.
  constexpr EFI_GUID Unknown = {0x5d6f1c2b, 0x7a3e, 0x4b19, {0x8c, 0x2d, 0x91, 0x0e, 0x6a, 0x4f, 0x33, 0x57}};
  Status = FindPcdToken(Pcd->GetNextToken, &Unknown, 1);
  if (Status != EFI_NOT_FOUND) {
    FailStatus(Outcome, u"a token of an unknown space is not reported missing", Status);
    return;
  }
  PrintRunnerLine(u"PCD walk: %u named token spaces, %u tokens; %u tokens in the default space",
                  static_cast<UINT32>(Spaces), static_cast<UINT32>(Tokens), static_cast<UINT32>(DefaultTokens));
}

// The steps of one image under one set of variables. Two ReadyToBoots: a boot option that fails
// and the next one tried, as the boot manager does.
// Loads and starts the image. Its entry may refuse to stay without a service of its platform (the
// USB driver without the port control service does): the firmware then unloads it, which a
// drop-in must survive. What the entry returned is printed, not judged; the steps after it judge
// whether the firmware still works.
VOID CheckImageRunsItsEntry(const RunnerContext &Context, const VOID *FileName, CheckOutcome *Outcome) {
  EFI_HANDLE Image = nullptr;
  if (!LoadImageFrom(Context, Context.DeviceHandle, static_cast<const CHAR16 *>(FileName), &Image, Outcome)) {
    return;
  }
  const EFI_STATUS Status = gBS->StartImage(Image, nullptr, nullptr);
  PrintRunnerLine(u"ENTRY %s returned 0x%lx", static_cast<const CHAR16 *>(FileName), Status);
}

struct DropInSteps {
  ScenarioStep Steps[8];
};
constexpr DropInSteps DropIn(const VariablePresets *Requests, const CHAR16 *Image) {
  return {{
      {u"dropin_firmware_pcd_walk", CheckFirmwarePcdWalk, nullptr},
      {u"dropin_setup_variables_preset", CheckVariablesPreset, &SETUP_PRESETS},
      {u"dropin_request_variables_preset", CheckVariablesPreset, Requests},
      {u"dropin_image_runs_its_entry", CheckImageRunsItsEntry, Image},
      {u"dropin_end_of_dxe_signalled", CheckEventGroupSignals, &EFI_END_OF_DXE_EVENT_GROUP_GUID},
      {u"dropin_ready_to_boot_signalled", CheckEventGroupSignals, &EFI_EVENT_GROUP_READY_TO_BOOT},
      {u"dropin_second_ready_to_boot_signalled", CheckEventGroupSignals, &EFI_EVENT_GROUP_READY_TO_BOOT},
      {u"dropin_firmware_serves", CheckFirmwareStillServes, nullptr},
  }};
}

constexpr const CHAR16 *VEXOS_RECOVERY = u"\\VexOsRecovery.efi";
constexpr const CHAR16 *DISPLAY_CHECK = u"\\DisplayCheckDxe.efi";
constexpr const CHAR16 *USB_PORT_POLICY = u"\\UsbPortPolicyDxe.efi";

constexpr DropInSteps VEXOS_ALL_SET = DropIn(&ALL_SET_PRESETS, VEXOS_RECOVERY);
constexpr DropInSteps VEXOS_PENDING = DropIn(&PENDING_PRESETS, VEXOS_RECOVERY);
constexpr DropInSteps VEXOS_FACTORY = DropIn(&FACTORY_PRESETS, VEXOS_RECOVERY);
constexpr DropInSteps DISPLAY_ALL_SET = DropIn(&ALL_SET_PRESETS, DISPLAY_CHECK);
constexpr DropInSteps DISPLAY_PENDING = DropIn(&PENDING_PRESETS, DISPLAY_CHECK);
constexpr DropInSteps DISPLAY_FACTORY = DropIn(&FACTORY_PRESETS, DISPLAY_CHECK);
constexpr DropInSteps USB_ALL_SET = DropIn(&ALL_SET_PRESETS, USB_PORT_POLICY);
constexpr DropInSteps USB_PENDING = DropIn(&PENDING_PRESETS, USB_PORT_POLICY);
constexpr DropInSteps USB_FACTORY = DropIn(&FACTORY_PRESETS, USB_PORT_POLICY);

} // namespace

Span<const ScenarioStep> DropInVexOsAllSetSteps() { return Span<const ScenarioStep>(VEXOS_ALL_SET.Steps); }
Span<const ScenarioStep> DropInVexOsPendingSteps() { return Span<const ScenarioStep>(VEXOS_PENDING.Steps); }
Span<const ScenarioStep> DropInVexOsFactorySteps() { return Span<const ScenarioStep>(VEXOS_FACTORY.Steps); }
Span<const ScenarioStep> DropInDisplayAllSetSteps() { return Span<const ScenarioStep>(DISPLAY_ALL_SET.Steps); }
Span<const ScenarioStep> DropInDisplayPendingSteps() { return Span<const ScenarioStep>(DISPLAY_PENDING.Steps); }
Span<const ScenarioStep> DropInDisplayFactorySteps() { return Span<const ScenarioStep>(DISPLAY_FACTORY.Steps); }
Span<const ScenarioStep> DropInUsbAllSetSteps() { return Span<const ScenarioStep>(USB_ALL_SET.Steps); }
Span<const ScenarioStep> DropInUsbPendingSteps() { return Span<const ScenarioStep>(USB_PENDING.Steps); }
Span<const ScenarioStep> DropInUsbFactorySteps() { return Span<const ScenarioStep>(USB_FACTORY.Steps); }
