// The boot-manager scenario: the stand-in and the three drivers loaded by OVMF's own boot manager
// from Driver#### options, and woken by its own ReadyToBoot, as a platform that ships them on a
// disk rather than in its firmware volume gets them. It takes two boots of one machine with one
// variable store.
//
// First boot: the runner leaves what the platform would have left (setup's recovery policy and a
// boot-failure recovery due from an earlier boot, both non-volatile), writes a Driver#### option for
// each image on its own volume and DriverOrder with the stand-in first, records in a variable of
// its own that it did, and resets the machine.
//
// Second boot: the boot manager has loaded and started the four images before it booted the
// runner again, and signalled ReadyToBoot before it started the runner. The runner loads nothing
// and signals nothing: it reads back its options, finds the images where the boot manager put
// them, and checks what each driver did at its entry and at that ReadyToBoot. Its report keeps the
// two apart: the harness part (what the runner wrote and finds of its own set-up) and the driver
// part (what the drivers did).
#include "DisplayChecks.h"
#include "ProtocolChecks.h"
#include "StandInChecks.h"
#include "UsbPortChecks.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/Variables.h"
#include "platform/services/DisplayCheckServices.h"
#include "platform/services/OsRecovery.h"
#include "platform/uefi/BootVariables.h"
#include "platform/uefi/LoadedImage.h"
#include "recovery/common/RecoveryModes.h"
#include "recovery/core/FirmwareMessage.h"
#include "recovery/core/RecoveryVariables.h"
#include "tests/firmware/StandInLoadOptions.h"

namespace {

constexpr UINT32 STORED_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The runner's own record of how far the scenario got; the drivers never read it.
constexpr EFI_GUID RUNNER_STATE_GUID = {0x6605562b, 0xe9ae, 0x4612, {0x94, 0xd0, 0x8e, 0x6b, 0x45, 0xc9, 0xd4, 0xcc}};
constexpr const CHAR16 *PHASE_VARIABLE_NAME = u"KxRunnerBootManagerPhase";
constexpr UINT8 PHASE_OPTIONS_WRITTEN = 1;

constexpr const CHAR16 *DRIVER_ORDER_VARIABLE_NAME = u"DriverOrder";

// The platform's layout for the port driver (per-port control, two front and three rear ports), and
// its boot flow for the display driver.
constexpr KX_STANDIN_LOAD_OPTIONS STANDIN_OPTIONS = {KX_STANDIN_LOAD_OPTIONS_SIGNATURE, 1, 2, 3, 1};

struct DriverOptionEntry {
  UINT16 Number;
  const CHAR16 *FileName; // from the root of the runner's volume
  const CHAR16 *Description;
  const VOID *OptionalData; // handed to the image as its load options
  UINT32 OptionalDataSize;
};

// In DriverOrder's order. The numbers run against it on purpose: a boot manager that went by number
// would start the port driver, which sends its port names to SMM at its entry, before the stand-in
// that takes them.
constexpr DriverOptionEntry DRIVER_OPTIONS[] = {
    {0x0A13, u"\\PlatformStandIn.efi", u"KX platform stand-in", &STANDIN_OPTIONS, sizeof(STANDIN_OPTIONS)},
    {0x0A10, u"\\VexOsRecovery.efi", u"VexOsRecovery", nullptr, 0},
    {0x0A11, u"\\DisplayCheckDxe.efi", u"DisplayCheckDxe", nullptr, 0},
    {0x0A12, u"\\UsbPortPolicyDxe.efi", u"UsbPortPolicyDxe", nullptr, 0},
};
constexpr UINTN DRIVER_OPTION_COUNT = ArrayCount(DRIVER_OPTIONS);

// Setup's policy: recovery enabled, network recovery allowed, no recovery after boot failure (so
// the recovery due asks no confirmation); and that recovery, due from an earlier boot.
constexpr UINT8 KX_VEX_NETWORK_ON[KX_VEX_MINIMUM_SIZE] = {1, 1, 0, 0};
constexpr UINT8 PENDING_BOOT_FAILURE[] = {static_cast<UINT8>(TriggerBootFailure)};

struct StoredVariable {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  const VOID *Data;
  UINTN Size;
};
constexpr StoredVariable PLATFORM_VARIABLES[] = {
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, KX_VEX_NETWORK_ON, sizeof(KX_VEX_NETWORK_ON)},
    {OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, PENDING_BOOT_FAILURE,
     sizeof(PENDING_BOOT_FAILURE)},
};

// ---- the load options -----------------------------------------------------------------------------

struct OptionName {
  CHAR16 Text[sizeof("Driver0000")];
};
OptionName DriverOptionName(UINT16 Number) {
  OptionName Name = {};
  (VOID) UnicodeSPrint(Name.Text, sizeof(Name.Text), u"Driver%04X", Number);
  return Name;
}

// An EFI_LOAD_OPTION for Entry: active, its description, one device path (the volume's path and a
// file-path node for the image), its optional data. Null when a part cannot be made.
UINT8 *BuildDriverOption(const RunnerContext &Context, const DriverOptionEntry &Entry, UINTN *Size) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Context.DeviceHandle, Entry.FileName));
  UINTN PathSize = GetDevicePathSize(Path.get());
  if (!Path || DevicePathFromHandle(Context.DeviceHandle) == nullptr || PathSize == 0 || PathSize > 0xFFFF) {
    return nullptr;
  }
  UINTN DescriptionSize = (StrLen(Entry.Description) + 1) * sizeof(CHAR16);
  *Size = sizeof(EFI_LOAD_OPTION_HEADER) + DescriptionSize + PathSize + Entry.OptionalDataSize;
  auto *Option = static_cast<UINT8 *>(AllocateZeroPool(*Size));
  if (Option == nullptr) {
    return nullptr;
  }
  const EFI_LOAD_OPTION_HEADER Header = {LOAD_OPTION_ACTIVE, static_cast<UINT16>(PathSize)};
  UINT8 *Cursor = Option;
  CopyMem(Cursor, &Header, sizeof(Header));
  Cursor += sizeof(Header);
  CopyMem(Cursor, Entry.Description, DescriptionSize);
  Cursor += DescriptionSize;
  CopyMem(Cursor, Path.get(), PathSize);
  Cursor += PathSize;
  if (Entry.OptionalDataSize != 0) {
    CopyMem(Cursor, Entry.OptionalData, Entry.OptionalDataSize);
  }
  return Option;
}

// The variable holds exactly Size bytes of Data, with the attributes of a stored variable.
BOOLEAN VariableHolds(const CHAR16 *Name, const EFI_GUID *Guid, const VOID *Data, UINTN Size, CheckOutcome *Outcome) {
  PoolPtr<UINT8> Read(static_cast<UINT8 *>(AllocateZeroPool(Size + 1)));
  if (!Read) {
    Fail(Outcome, u"no pool to read %s", Name);
    return FALSE;
  }
  // One byte of room more than was written: a firmware that kept more would answer with it.
  UINTN ReadSize = Size + 1;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, &Attributes, &ReadSize, Read.get());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, Name, Status);
    return FALSE;
  }
  if (ReadSize != Size || CompareMem(Read.get(), Data, Size) != 0 || Attributes != STORED_ATTRIBUTES) {
    Fail(Outcome, u"%s holds %lu bytes (%lu written), attributes 0x%x", Name, ReadSize, Size, Attributes);
    return FALSE;
  }
  return TRUE;
}

VOID CheckDriverOptions(const RunnerContext &Context, BOOLEAN Write, CheckOutcome *Outcome) {
  UINT16 Order[DRIVER_OPTION_COUNT] = {};
  for (UINTN Index = 0; Index < DRIVER_OPTION_COUNT; Index++) {
    const DriverOptionEntry &Entry = DRIVER_OPTIONS[Index];
    Order[Index] = Entry.Number;
    UINTN Size = 0;
    PoolPtr<UINT8> Option(BuildDriverOption(Context, Entry, &Size));
    if (!Option) {
      Fail(Outcome, u"no load option for %s", Entry.FileName);
      return;
    }
    OptionName Name = DriverOptionName(Entry.Number);
    if (Write) {
      EFI_STATUS Status = gRT->SetVariable(Name.Text, &EFI_GLOBAL_VARIABLE, STORED_ATTRIBUTES, Size, Option.get());
      if (EFI_ERROR(Status)) {
        FailStatus(Outcome, Name.Text, Status);
        return;
      }
    }
    if (!VariableHolds(Name.Text, &EFI_GLOBAL_VARIABLE, Option.get(), Size, Outcome)) {
      return;
    }
  }
  if (Write) {
    EFI_STATUS Status =
        gRT->SetVariable(DRIVER_ORDER_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, STORED_ATTRIBUTES, sizeof(Order), Order);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, DRIVER_ORDER_VARIABLE_NAME, Status);
      return;
    }
  }
  (VOID) VariableHolds(DRIVER_ORDER_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, Order, sizeof(Order), Outcome);
}

// ---- first boot ---------------------------------------------------------------------------------

VOID CheckPlatformVariablesStored(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  for (const StoredVariable &Variable : PLATFORM_VARIABLES) {
    EFI_STATUS Status = gRT->SetVariable(Variable.Name, Variable.Guid, STORED_ATTRIBUTES, Variable.Size, Variable.Data);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, Variable.Name, Status);
      return;
    }
    if (!VariableHolds(Variable.Name, Variable.Guid, Variable.Data, Variable.Size, Outcome)) {
      return;
    }
  }
}

VOID CheckDriverOptionsWritten(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  CheckDriverOptions(Context, TRUE, Outcome);
}

VOID CheckPhaseRecorded(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  const UINT8 Phase = PHASE_OPTIONS_WRITTEN;
  EFI_STATUS Status =
      gRT->SetVariable(PHASE_VARIABLE_NAME, &RUNNER_STATE_GUID, STORED_ATTRIBUTES, sizeof(Phase), &Phase);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, PHASE_VARIABLE_NAME, Status);
    return;
  }
  (VOID) VariableHolds(PHASE_VARIABLE_NAME, &RUNNER_STATE_GUID, &Phase, sizeof(Phase), Outcome);
}

// Does not come back when the reset works; the next line in the log is the firmware's second boot.
VOID CheckResetForBootManager(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  PrintRunnerLine(u"RESET cold: the boot manager loads the Driver#### options next");
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  Fail(Outcome, u"ResetSystem returned");
}

// ---- second boot --------------------------------------------------------------------------------

UINT8 ReadPhase() {
  UINT8 Phase = 0;
  return EFI_ERROR(ReadFixedSizeVariable(PHASE_VARIABLE_NAME, &RUNNER_STATE_GUID, &Phase, sizeof(Phase))) ? 0 : Phase;
}

// The record is taken away at once: a third boot, should the firmware make one, starts over.
VOID CheckSecondBoot(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  UINT8 Phase = ReadPhase();
  EFI_STATUS Status = gRT->SetVariable(PHASE_VARIABLE_NAME, &RUNNER_STATE_GUID, STORED_ATTRIBUTES, 0, nullptr);
  if (Phase != PHASE_OPTIONS_WRITTEN) {
    Fail(Outcome, u"the runner's phase reads %u", Phase);
  } else if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"deleting the phase record", Status);
  }
}

VOID CheckDriverOptionsKept(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  CheckDriverOptions(Context, FALSE, Outcome);
}

BOOLEAN SameDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  UINTN Size = GetDevicePathSize(First);
  return Size != 0 && Size == GetDevicePathSize(Second) && CompareMem(First, Second, Size) == 0;
}

// Each option's image is loaded: from the runner's volume, with the option's file path, by an image
// other than the runner, as boot-service code; and the handles stand in DriverOrder's order (the
// firmware lists handles of a protocol in the order they got it).
VOID CheckImagesLoadedByBootManager(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"LocateHandleBuffer LoadedImage", Status);
    return;
  }
  UINTN Previous = 0;
  for (UINTN Option = 0; Option < DRIVER_OPTION_COUNT; Option++) {
    const DriverOptionEntry &Entry = DRIVER_OPTIONS[Option];
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FileNode(FileDevicePathNode(Entry.FileName));
    UINTN Found = Count;
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    for (UINTN Index = 0; Index < Count && Found == Count; Index++) {
      EFI_LOADED_IMAGE_PROTOCOL *Candidate = nullptr;
      if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                         reinterpret_cast<VOID **>(&Candidate))) &&
          Candidate->DeviceHandle == Context.DeviceHandle && SameDevicePath(Candidate->FilePath, FileNode.get())) {
        Found = Index;
        Image = Candidate;
      }
    }
    if (Image == nullptr) {
      Fail(Outcome, u"no image loaded from %s", Entry.FileName);
      return;
    }
    PrintRunnerLine(u"IMAGE %s: Driver%04X, handle %u of %u, code type %u, parent %a", Entry.FileName, Entry.Number,
                    static_cast<UINT32>(Found), static_cast<UINT32>(Count), static_cast<UINT32>(Image->ImageCodeType),
                    Image->ParentHandle == Context.ImageHandle ? "the runner" : "not the runner");
    if (Image->ParentHandle == Context.ImageHandle) {
      Fail(Outcome, u"%s was loaded by the runner", Entry.FileName);
    } else if (Image->ImageCodeType != EfiBootServicesCode) {
      Fail(Outcome, u"%s runs as code type %u", Entry.FileName, static_cast<UINT32>(Image->ImageCodeType));
    } else if (Option != 0 && Found <= Previous) {
      Fail(Outcome, u"%s was loaded before %s", Entry.FileName, DRIVER_OPTIONS[Option - 1].FileName);
    }
    Previous = Found;
  }
}

// What the recovery handler was told since the stand-in started: exactly the request for the
// recovery due, by its trigger. Nothing signalled End-of-DXE once the drivers were in (the boot
// manager loads driver options after it), so the fetch of the request data is not among them.
VOID CheckReadyToBootRequest(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  const KX_SMM_MESSAGE_RECORD_PROTOCOL *Record = FindMessageRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"no stand-in SMM service records messages");
    return;
  }
  if (Record->MessageCount > KX_SMM_MESSAGE_HISTORY_LENGTH) {
    Fail(Outcome, u"%u messages, more than the stand-in keeps", Record->MessageCount);
    return;
  }
  UINT32 Requests = 0;
  for (UINT32 Index = 0; Index < Record->MessageCount; Index++) {
    const KX_SMM_MESSAGE_FACTS &Facts = Record->History[Index];
    if (!Facts.Understood) {
      PrintRunnerLine(u"SMM message %u: for another handler", Index + 1);
      continue;
    }
    PrintRunnerLine(u"SMM message %u: recovery code %u, trigger %u, armed marker missing %u", Index + 1,
                    Facts.FunctionCode, Facts.TriggerKind, Facts.ArmedMarkerMissing);
    if (Facts.FunctionCode != FIRMWARE_RECOVERY_REQUESTED || !Facts.CarriedEventRecord ||
        Facts.TriggerKind != TriggerBootFailure || Facts.ArmedMarkerMissing != 0) {
      Fail(Outcome, u"message %u: code %u, trigger %u; only the boot-failure request was expected", Index + 1,
           Facts.FunctionCode, Facts.TriggerKind);
    }
    Requests++;
  }
  if (Requests != 1) {
    Fail(Outcome, u"%u recovery requests", Requests);
  }
}

const KX_BOOT_FLOW_RECORD_PROTOCOL *FindBootFlowRecord() {
  VOID *Record = nullptr;
  return EFI_ERROR(gBS->LocateProtocol(&KX_BOOT_FLOW_RECORD_PROTOCOL_GUID, nullptr, &Record))
             ? nullptr
             : static_cast<const KX_BOOT_FLOW_RECORD_PROTOCOL *>(Record);
}

// The boot moments the firmware signalled once the stand-in, first of the options' images, was in:
// End-of-DXE came before the boot manager loaded the options, and its ReadyToBoot came once,
// before it started the runner.
VOID CheckBootMoments(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  const KX_BOOT_FLOW_RECORD_PROTOCOL *Record = FindBootFlowRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"the stand-in played no boot flow");
    return;
  }
  PrintRunnerLine(u"MOMENTS after the stand-in's entry: End-of-DXE %u, ReadyToBoot %u", Record->EndOfDxeSignals,
                  Record->ReadyToBootSignals);
  if (Record->EndOfDxeSignals != 0 || Record->ReadyToBootSignals != 1) {
    Fail(Outcome, u"End-of-DXE %u times, ReadyToBoot %u times", Record->EndOfDxeSignals, Record->ReadyToBootSignals);
  }
}

// The display driver wrapped the flow's display step when the stand-in published the flow, and the
// one run of it built the inventory before the platform's own step.
VOID CheckDisplayStepWrapped(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  const KX_BOOT_FLOW_RECORD_PROTOCOL *Record = FindBootFlowRecord();
  VOID *Table = nullptr;
  if (Record == nullptr) {
    Fail(Outcome, u"the stand-in played no boot flow");
  } else if (Record->DisplayStepRuns != 1 || !Record->DisplayStepWrapped || Record->PlatformStepCalls != 1) {
    Fail(Outcome, u"display step run %u times, wrapped %u, platform's step reached %u times", Record->DisplayStepRuns,
         static_cast<UINT32>(Record->DisplayStepWrapped), Record->PlatformStepCalls);
  } else if (EFI_ERROR(gBS->LocateProtocol(&GFX_DEVICE_TABLE_PROTOCOL_GUID, nullptr, &Table)) || Table == nullptr) {
    Fail(Outcome, u"no GFX_DEVICE_TABLE_PROTOCOL after the step");
  }
}

// The ReadyToBoot pass over the command registers ran once, announced by the driver: the boot
// manager's ReadyToBoot, since the runner signals none.
VOID CheckDisplayReadyToBootPass(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  const KX_BOOT_FLOW_RECORD_PROTOCOL *Record = FindBootFlowRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"the stand-in played no boot flow");
  } else if (Record->PciCommandSetSignals != 1) {
    Fail(Outcome, u"the command-register pass was announced %u times", Record->PciCommandSetSignals);
  }
}

constexpr MarkerExpectation ONE_NETWORK_MARKER = {&NETWORK_RECOVERY_MARKER_GUID, 1};
constexpr MarkerExpectation ONE_ARMED_MARKER = {&RECOVERY_ARMED_MARKER_GUID, 1};

constexpr ScenarioStep FIRST_BOOT[] = {
    {u"platform_variables_stored", CheckPlatformVariablesStored, nullptr, CheckPartHarness},
    {u"driver_options_written", CheckDriverOptionsWritten, nullptr, CheckPartHarness},
    {u"phase_recorded", CheckPhaseRecorded, nullptr, CheckPartHarness},
    {u"reset_for_boot_manager", CheckResetForBootManager, nullptr, CheckPartHarness},
};

constexpr ScenarioStep SECOND_BOOT[] = {
    {u"second_boot_after_reset", CheckSecondBoot, nullptr, CheckPartHarness},
    {u"driver_options_kept", CheckDriverOptionsKept, nullptr, CheckPartHarness},
    {u"images_loaded_by_boot_manager", CheckImagesLoadedByBootManager, nullptr, CheckPartHarness},
    {u"standin_smm_communication", CheckStandInSmmCommunication, nullptr, CheckPartHarness},
    {u"end_of_dxe_before_options_one_ready_to_boot", CheckBootMoments, nullptr, CheckPartHarness},
    {u"os_recovery_protocol_installed", CheckProtocolInstalled, &OS_RECOVERY_PROTOCOL_GUID, CheckPartDriver},
    {u"network_recovery_marker_installed", CheckMarkerHandles, &ONE_NETWORK_MARKER, CheckPartDriver},
    {u"recovery_armed_marker_installed_once", CheckMarkerHandles, &ONE_ARMED_MARKER, CheckPartDriver},
    {u"ready_to_boot_requested_pending_recovery", CheckReadyToBootRequest, nullptr, CheckPartDriver},
    {u"display_texts_in_three_languages", CheckMessageTexts, nullptr, CheckPartDriver},
    {u"display_boot_flow_step_wrapped", CheckDisplayStepWrapped, nullptr, CheckPartDriver},
    {u"display_ready_to_boot_pass_announced", CheckDisplayReadyToBootPass, nullptr, CheckPartDriver},
    {u"usb_implementation_published", CheckUsbImplementation, nullptr, CheckPartDriver},
    {u"usb_checkboxes_in_firmware_hii", CheckUsbCheckboxes, nullptr, CheckPartDriver},
};

} // namespace

// Which boot this is, by the runner's own record: the options are written once, then checked.
Span<const ScenarioStep> BootManagerScenarioSteps() {
  return ReadPhase() == PHASE_OPTIONS_WRITTEN ? Span<const ScenarioStep>(SECOND_BOOT)
                                              : Span<const ScenarioStep>(FIRST_BOOT);
}
