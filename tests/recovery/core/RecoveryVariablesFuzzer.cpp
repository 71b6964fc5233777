// Whatever the platform's setup, the operating system or an earlier boot left in the variables the
// recovery driver reads, the driver's entry, its End-of-DXE handlers and both ReadyToBoot triggers
// must run without a crash, a read past a variable, a leak or a misuse of the firmware. The input
// is a flags byte (CMOS platform-mode bit, SMM answer, dialog answer) and then, for each variable
// in VARIABLES order, a length byte and that many bytes (0xFF: the variable is absent).
#include <cstdint>
#include <cstring>
#include <vector>

#include "RecoveryRunDouble.h"
#include "ServiceDoubles.h"
#include "platform/host/DialogServices.h"
#include "platform/host/Faults.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/services/KxVariables.h"
#include "platform/services/OsRecovery.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/core/FirmwareMessage.h"
#include "recovery/core/RecoveryVariables.h"
#include "support/FuzzedFirmware.h"

extern "C" EFI_STATUS EFIAPI VexOsRecoveryEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 ABSENT = 0xFF;

struct FuzzedVariable {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
};

const FuzzedVariable VARIABLES[] = {
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID},
    {FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &FACTORY_CONFIG_VARIABLE_GUID},
    {AED_FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &AED_FACTORY_CONFIG_VARIABLE_GUID},
    {OS_RECOVERY_NEEDED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID},
    {OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID},
    {OS_RECOVERY_UPDATE_AED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID},
    {OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID},
    {KX_SECURITY_OPTIONS_VARIABLE_NAME, &KX_VARIABLE_GUID},
    {KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID},
    {KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID},
};

[[noreturn]] void Fail(const char *What) { FuzzFailure("recovery variables fuzzer", What); }

// One boot: a fresh simulator with what the driver's tests give it, the variables from Data.
void Boot(const uint8_t *Data, size_t Size) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  gRecoveryRuns.clear();
  gRecoveryRunAnswer = EFI_SUCCESS;

  const UINT8 Flags = Size > 0 ? Data[0] : 0;
  size_t Offset = Size > 0 ? 1 : 0;
  std::vector<UINT8> Cmos(256, 0);
  Cmos[0x6B] = (Flags & 0x01) != 0 ? 0x01 : 0x00;
  Sim.Io.AddIndexedBank(0x72, 0x73, &Cmos);
  static_cast<void>(Sim.Hii.Install(gBS));
  static_cast<void>(Sim.Pcds.Install(gBS));
  Sim.Pcds.DefineBool(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN, false);
  sim::DialogServices Dialogs{Sim.Log};
  static_cast<void>(Dialogs.InstallAll(gBS));
  // The user's first answer may fail (a timed-out or broken screen); later ones pick an option, so
  // every screen closes: a message box whose service fails for good is shown again and again.
  if ((Flags & 0x02) == 0) {
    Dialogs.Answer({.Status = EFI_ABORTED});
  }
  Dialogs.SetDefaultAnswer({.Status = EFI_SUCCESS, .Selection = static_cast<UINT64>((Flags >> 4) & 0x03)});
  ServiceDoubles Services;
  static_cast<void>(Sim.Smm.PublishRegionTable(gBS, 4, 1));
  static_cast<void>(Sim.Smm.InstallProtocol(gBS));
  const EFI_STATUS SmmAnswer = (Flags & 0x04) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  Sim.Smm.SetHandler(
      [SmmAnswer](VOID *CommBuffer, UINTN *) { static_cast<FirmwareMessage *>(CommBuffer)->ReturnStatus = SmmAnswer; });

  for (const FuzzedVariable &Variable : VARIABLES) {
    if (Offset >= Size) {
      break;
    }
    const UINT8 Length = Data[Offset++];
    if (Length == ABSENT) {
      continue;
    }
    const size_t Taken = Length < Size - Offset ? Length : Size - Offset;
    if (Taken > 0) {
      Sim.Variables.Put(Variable.Name, *Variable.Guid, NV_BS_RT,
                        std::vector<UINT8>(Data + Offset, Data + Offset + Taken));
    }
    Offset += Taken;
  }

  sim::ImageDefinition Driver;
  Driver.Name = u"VexOsRecovery.efi";
  Driver.Entry = VexOsRecoveryEntryPoint;
  Driver.State = {"RecoveryCore", "SmmChannel", "RecoveryDialogs", "RecoveryAcquire"};
  Sim.RegisterImage(std::move(Driver));
  try {
    if (Sim.Boot().Images.LoadAndStart(u"VexOsRecovery.efi") != EFI_SUCCESS) {
      Fail("the entry point failed outward");
    }
    Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    Sim.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  } catch (const sim::PlatformReset &) {
    // A reset ends the boot; what the driver left behind is still checked below.
  } catch (const sim::FirmwareHang &) {
    Fail("the driver waited for an event nothing will signal");
  }
  FailOnMisuse(Sim, Fail, "the driver");
  FailOnLeak(Sim, Fail, "the driver");
  InitializeDriverLib(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Boot(Data, Size);
  return 0;
}
