// The boot of one load option, as the firmware's boot manager would do it: the option gets a
// Boot#### number, becomes BootCurrent, ReadyToBoot is signalled, the image is resolved, loaded
// and started under a watchdog, and everything the attempt changed is put back when it returns.
#include "RecoveryBootInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Variables.h"
#include "platform/pi/FirmwareVolume.h"
#include "platform/pi/Pcd.h"
#include "platform/services/NetworkStart.h"
#include "platform/services/PlatformValue.h"
#include "platform/uefi/BootLogo.h"
#include "platform/uefi/BootVariables.h"
#include "platform/uefi/ConsoleText.h"
#include "platform/uefi/LoadedImage.h"

namespace {

// The started image may keep its load options for as long as it runs, and beyond: the extended
// buffer lives in the image, not on the stack or in pool.
IMAGE_STATE(RecoveryBoot) constinit UINT8 mExtendedLoadOptions[LOAD_OPTIONS_EXTENSION_SIZE] = {};
IMAGE_STATE_REGISTER(RecoveryBoot);

inline constexpr UINTN BOOT_WATCHDOG_SECONDS = 300;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_MASK = 0x1F00;
inline constexpr UINT32 BOOT_CURRENT_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINTN FACTORY_CONFIG_ENCRYPTED_BOOT_BYTE = 19;

inline constexpr EFI_GUID FACTORY_CONFIG_FLAGS_GUID = {
    0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}};
inline constexpr const CHAR16 *FACTORY_CONFIG_FLAGS_NAME = u"FactoryConfigFlags";

VOID EFIAPI IgnoreEvent(IN EFI_EVENT, IN VOID *) {}

VOID ClearConsole() {
  if (gST->ConOut != nullptr) {
    (VOID) gST->ConOut->ClearScreen(gST->ConOut);
  }
}

// The platform value changed for an encrypted boot disk, to be put back once the attempt ends.
struct PlatformValueRestore {
  BOOLEAN Due = FALSE;
  UINT32 Saved = 0;

  VOID Restore() {
    if (!Due) {
      return;
    }
    Due = FALSE;
    auto *Value = LocateService<PLATFORM_VALUE_PROTOCOL>();
    if (Value != nullptr) {
      (VOID) Value->Write(Saved);
    }
  }
};

// Step 3: the record keeps LOAD_OPTION_NUMBER_UNASSIGNED, the number found or assigned is returned.
EFI_STATUS NumberBootOption(LoadOption *Option, UINTN *Number) {
  UINTN Found = FindBootOptionNumber(Option);
  if (Found != LOAD_OPTION_NUMBER_UNASSIGNED) {
    *Number = Found;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = GetFreeBootOptionNumber(&Found);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GetFreeBootOptionNumber", Status);
    return Status;
  }
  const UINTN Original = Option->OptionNumber;
  Option->OptionNumber = Found;
  Status = WriteBootOptionVariable(Option);
  Option->OptionNumber = Original;
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBootOptionVariable", Status);
    return Status;
  }
  *Number = Found;
  return EFI_SUCCESS;
}

VOID SetBootCurrent(UINTN Number) {
  UINT16 Current = static_cast<UINT16>(Number);
  EFI_STATUS Status = gRT->SetVariable(EFI_BOOT_CURRENT_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, BOOT_CURRENT_ATTRIBUTES,
                                       sizeof(Current), &Current);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetBootCurrent", Status);
    ReportVariableError(EFI_BOOT_CURRENT_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, BOOT_CURRENT_ATTRIBUTES, sizeof(Current),
                        &Current, Status);
  }
}

VOID DeleteGlobalVariable(const CHAR16 *Name) { (VOID) gRT->SetVariable(Name, &EFI_GLOBAL_VARIABLE, 0, 0, nullptr); }

BOOLEAN OnFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  return EFI_ERROR(gBS->LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Remaining, &Handle)) ? FALSE : TRUE;
}

VOID SignalReadyToBoot() {
  EventHandle Event;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr,
                                         &EFI_EVENT_GROUP_READY_TO_BOOT, Event.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SignalReadyToBoot", Status);
  } else {
    (VOID) gBS->SignalEvent(Event.get());
  }
  ReportBootStatusCode(EFI_PROGRESS_CODE, BOOT_CODE_READY_TO_BOOT);
}

BOOLEAN StartsWithBbsNode(const EFI_DEVICE_PATH_PROTOCOL *Path) { return DevicePathType(Path) == BBS_DEVICE_PATH; }

BOOLEAN IsLegacyOption(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return DevicePathType(Path) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP;
}

// Step 7: the image resolved from a copy of the option's path and loaded. A null *Image with
// EFI_SUCCESS means the path starts with a BBS node and nothing is loaded.
EFI_STATUS LoadOptionImage(const LoadOption &Option, const BootSequenceContext &Context, EFI_HANDLE *Image) {
  *Image = nullptr;
  if (StartsWithBbsNode(Option.FilePath)) {
    return EFI_SUCCESS;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DuplicateDevicePath(Option.FilePath));
  UINTN ImageSize = 0;
  PoolPtr<UINT8> Bytes;
  if (Path) {
    EFI_DEVICE_PATH_PROTOCOL *Resolved = Path.release();
    Bytes.reset(static_cast<UINT8 *>(ResolveLoadOptionImage(&Resolved, &ImageSize)));
    Path.reset(Resolved);
  }
  if (!Bytes) {
    TRACE_FAILURE("ResolveLoadOptionImage", EFI_NOT_FOUND);
    ReportBootStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, BOOT_CODE_IMAGE_LOAD_FAILED);
    return EFI_NOT_FOUND;
  }
  ReportBootStatusCode(EFI_PROGRESS_CODE, BOOT_CODE_IMAGE_LOAD);
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path.get(), Bytes.get(), ImageSize, Image);
  Bytes.reset();
  Path.reset();
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LoadImage", Status);
    *Image = nullptr;
    if (Status == EFI_SECURITY_VIOLATION && Context.ImageRejected != nullptr) {
      Context.ImageRejected();
    }
    ReportBootStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, BOOT_CODE_IMAGE_LOAD_FAILED);
  }
  return Status;
}

BOOLEAN PcdBool(UINTN Token) {
  auto *Pcd = LocateService<PCD_PROTOCOL>();
  return Pcd != nullptr && Pcd->GetBool(Token) ? TRUE : FALSE;
}

VOID SetPcdBool(UINTN Token, BOOLEAN Value) {
  auto *Pcd = LocateService<PCD_PROTOCOL>();
  if (Pcd != nullptr) {
    (VOID) Pcd->SetBool(Token, Value);
  }
}

UINT8 EncryptedBootFactoryByte() {
  PoolPtr<UINT8> Flags;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariable(FACTORY_CONFIG_FLAGS_NAME, &FACTORY_CONFIG_FLAGS_GUID, Flags.outVoid(), &Size)) ||
      Size <= FACTORY_CONFIG_ENCRYPTED_BOOT_BYTE) {
    return 0;
  }
  return Flags[FACTORY_CONFIG_ENCRYPTED_BOOT_BYTE];
}

// Step 9: what an encrypted boot disk needs before its loader runs.
VOID PrepareEncryptedBoot(const BootSequenceContext &Context, PlatformValueRestore &Restore) {
  if (EncryptedBootFactoryByte() != 0 && PcdBool(PCD_ENCRYPTED_BOOT_VALUE_ENABLED)) {
    auto *Value = LocateService<PLATFORM_VALUE_PROTOCOL>();
    UINT32 Saved = 0;
    if (Value != nullptr && EFI_ERROR(Value->Read(&Saved))) {
      Saved = 0;
    }
    if (Value != nullptr) {
      (VOID) Value->Write(PLATFORM_VALUE_ENCRYPTED_BOOT);
    }
    Restore.Due = TRUE;
    Restore.Saved = Saved;
  }
  if (Context.PlatformModeActive != nullptr && Context.PlatformModeActive() &&
      !PcdBool(PCD_USB_HOST_CONTROLLERS_CONNECTED)) {
    if (!EFI_ERROR(ConnectUsbHostControllers(Context))) {
      SetPcdBool(PCD_USB_HOST_CONTROLLERS_CONNECTED, TRUE);
    }
  }
}

// The load options the image sees: the record's optional data, except that a two-byte request
// for the recovery's own context gets the request data behind it.
VOID HandOverLoadOptions(EFI_LOADED_IMAGE_PROTOCOL *Loaded, const LoadOption &Option,
                         const BootSequenceContext &Context) {
  Loaded->LoadOptionsSize = Option.OptionalDataSize;
  Loaded->LoadOptions = Option.OptionalData;
  if (Option.OptionalDataSize == LOAD_OPTIONS_EXTENSION_MARK_SIZE && Option.OptionalData != nullptr) {
    const UINT16 Mark = ReadUnaligned16(Option.OptionalData);
    if (Mark == LOAD_OPTIONS_EXTENSION_MARK_A || Mark == LOAD_OPTIONS_EXTENSION_MARK_B) {
      ZeroMem(mExtendedLoadOptions, sizeof(mExtendedLoadOptions));
      CopyMem(mExtendedLoadOptions, Option.OptionalData, LOAD_OPTIONS_EXTENSION_MARK_SIZE);
      if (Context.RequestData != nullptr) {
        CopyMem(mExtendedLoadOptions + LOAD_OPTIONS_EXTENSION_MARK_SIZE, Context.RequestData,
                LOAD_OPTIONS_EXTENSION_SIZE - LOAD_OPTIONS_EXTENSION_MARK_SIZE);
      }
      Loaded->LoadOptionsSize = sizeof(mExtendedLoadOptions);
      Loaded->LoadOptions = mExtendedLoadOptions;
    }
  }
  Loaded->ParentHandle = nullptr;
}

VOID ClearBootLogo() {
  auto *Logo = LocateService<EFI_BOOT_LOGO_PROTOCOL>();
  if (Logo != nullptr) {
    (VOID) Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
  }
}

// Step 11: the image runs under the watchdog; the record keeps what it returned.
VOID StartLoadedImage(EFI_HANDLE Image, LoadOption *Option, const BootSequenceContext &Context,
                      PlatformValueRestore &Restore) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status) || Loaded == nullptr) {
    // An image the firmware loaded always has one; without it nothing can be handed over.
    Status = EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    TRACE_FAILURE("HandleProtocol(LoadedImage)", Status);
    Restore.Restore();
    (VOID) gBS->UnloadImage(Image);
    Option->Status = Status;
    return;
  }
  HandOverLoadOptions(Loaded, *Option, Context);
  (VOID) gBS->SetWatchdogTimer(BOOT_WATCHDOG_SECONDS, 0, 0, nullptr);
  ReportBootStatusCode(EFI_PROGRESS_CODE, BOOT_CODE_IMAGE_START);
  FreeAndClear(Option->ExitData);
  Option->ExitDataSize = 0;
  Status = gBS->StartImage(Image, &Option->ExitDataSize, &Option->ExitData);
  Restore.Restore();
  Option->Status = Status;
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("StartImage", Status);
    ReportBootStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR, BOOT_CODE_IMAGE_FAILED);
  }
  (VOID) gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  ClearBootLogo();
  DeleteGlobalVariable(EFI_BOOT_CURRENT_VARIABLE_NAME);
}

} // namespace

VOID BootLoadOption(LoadOption *Option, const BootSequenceContext &Context) {
  if (Option->FilePath == nullptr) {
    Option->Status = EFI_INVALID_PARAMETER;
    TRACE_FAILURE("BootLoadOption", Option->Status);
    return;
  }
  if (!BootOptionAllowed(Option)) {
    Option->Status = EFI_UNSUPPORTED;
    TRACE_FAILURE("BootOptionAllowed", Option->Status);
    return;
  }
  UINTN Number = 0;
  EFI_STATUS Status = NumberBootOption(Option, &Number);
  if (EFI_ERROR(Status)) {
    Option->Status = Status;
    return;
  }
  if (Option->BootNext) {
    DeleteGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME);
  }
  SetBootCurrent(Number);
  if (!OnFirmwareVolume(Option->FilePath)) {
    SignalReadyToBoot();
  }

  EFI_HANDLE Image = nullptr;
  Status = LoadOptionImage(*Option, Context, &Image);
  if (EFI_ERROR(Status)) {
    Option->Status = Status;
    return;
  }
  if ((Option->Attributes & LOAD_OPTION_CATEGORY_MASK) == 0 && PcdBool(PCD_MEMORY_TYPE_INFO_UPDATE)) {
    UpdateMemoryTypeInformation();
  }
  PlatformValueRestore Restore;
  if (IsEncryptedBootTarget(Option)) {
    PrepareEncryptedBoot(Context, Restore);
  }
  if (Image == nullptr) {
    // No legacy-boot handler exists here, and a BBS path of another kind names no image at all.
    Option->Status = IsLegacyOption(Option->FilePath) ? EFI_UNSUPPORTED : EFI_NOT_FOUND;
    TRACE_FAILURE("LegacyBoot", Option->Status);
    Restore.Restore();
    return;
  }
  StartLoadedImage(Image, Option, Context, Restore);
}

VOID LaunchBootOption(LoadOption *Option, const BootSequenceContext &Context) {
  if (IsNetworkBootOption(Option)) {
    auto *Network = LocateService<NETWORK_START_PROTOCOL>();
    if (Network != nullptr) {
      (VOID) Network->StartNetwork();
    }
    ClearConsole();
  }
  BootLoadOption(Option, Context);
  ClearConsole();
}
